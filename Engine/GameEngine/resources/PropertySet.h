#pragma once
// The engine's keyed bag of typed values (preferences, project settings, agent properties,
// module defaults). Keys are Symbols; values are PropertyValues of any described type, another
// PropertySet included. Keys missing here are found in the parent sets, depth first in list
// order; objects bind callbacks to keys and are told of changes in the frame's deferred pass.
// Main-thread state: nothing here takes a lock.
#include <atomic>
#include <cstdint>
#include <new>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/CallbackList.h"
#include "core/String.h"
#include "meta/List.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"
#include "resources/PropertyKeyIndex.h"
#include "resources/PropertyValue.h"

class DataStream;
class ResourceConcreteLocation;
class FunctionBase;
class MemoryPool;
struct PendingObjectSave;
class PropertySet;

META_DESCRIBED(PropertySet);

namespace PropertySetDetail
{
// The "PropertySet::KeyInfo" pool, made on first use with the size of a key-map node.
std::atomic<MemoryPool*>& KeyRecordPool(size_t nodeBytes);
} // namespace PropertySetDetail

// Key records (the key map's nodes) come from their own large pool, so creating keys does not
// reach the heap.
template <class T>
class KeyRecordAllocator
{
public:
    using value_type = T;
    KeyRecordAllocator() noexcept = default;
    template <class U>
    KeyRecordAllocator(const KeyRecordAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        void* p = ContainerNodeAllocate(sizeof(T), alignof(T), n, PropertySetDetail::KeyRecordPool(sizeof(T)));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept { ContainerNodeFree(p, n, PropertySetDetail::KeyRecordPool(sizeof(T))); }
    template <class U>
    friend bool operator==(const KeyRecordAllocator&, const KeyRecordAllocator<U>&) noexcept
    {
        return true;
    }
};

// A set's child list holds plain pointers: it keeps nothing alive.
inline void PtrAdjustRefCount(PropertySet*, int) {}

class PropertySet
{
public:
    enum PropertyFlags : uint32_t
    {
        ePropertyFlag_Runtime = 0x10,
        ePropertyFlag_InSaveGames = 0x100,
        ePropertyFlag_NotInSaveGames = 0x200,
        ePropertyFlag_TrailingSet = 0x400,
        ePropertyFlag_KeptOnRead = 0x8000,
        ePropertyFlag_Generated = 0x10000,
        ePropertyFlag_HasScriptCallbacks = 0x200000,
        ePropertyFlag_Modified = 0x400000,
        ePropertyFlag_Embedded = 0x800000,
        ePropertyFlag_ImmediateCallbacks = 0x1000000,
        ePropertyFlag_OwnsRuntimeHandle = 0x2000000,
    };

    enum ChangeFlags : uint32_t
    {
        eChange_InPendingList = 0x1,
        eChange_KeyCreated = 0x2,
        eChange_KeyRemoved = 0x4,
        eChange_KeyChanged = 0x8,
        eChange_ParentAdded = 0x10,
        eChange_ParentRemoved = 0x20,
        eChange_CallbackPending = 0x40,
        eChange_RuntimeDirty = 0x80,
        eChange_NoImmediate = 0x100,
    };

    enum KeyFlags : uint32_t
    {
        eKeyFlag_Generated = 0x4,
        eKeyFlag_ScriptReference = 0x8,
        eKeyFlag_CallbacksRunning = 0x10,
        eKeyFlag_RemoveAfterCallbacks = 0x20,
    };

    enum KeyInfoMode : int32_t
    {
        eKeyInfo_Own = 1,
        eKeyInfo_Create = 2,
        eKeyInfo_SearchParents = 4,
    };

    struct KeyInfo
    {
        // The name and the value's type and first bytes first, so a lookup that reads them
        // touches one cache line of the record.
        Symbol mKeyName;
        PropertyValue mValue;
        Flags mFlags;

        // Stores the value (null: a default value of the type) and notifies the change; an equal
        // value changes nothing unless callbacks on unchanged values are switched on.
        bool SetValue(PropertySet* pOwner, const void* pValue, MetaClassDescription* pType);

        // StateCrc (15): the held value's, with the same accumulator; 2 when the key holds none.
        static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                              void* pUserData);
    };

    using ChildList = List<Ptr<PropertySet>>;
    using ParentHandleSet = Set<Handle<PropertySet>, std::less<Handle<PropertySet>>>;

    struct ParentInfo
    {
        ParentInfo() = default;
        ParentInfo(const ParentInfo& other);
        ParentInfo& operator=(const ParentInfo& other);

        Handle<PropertySet> mhParent;
        bool mbRegistered = false;
        ChildList::iterator mChildPosition{};
    };

    // The parent list. Every change of its shape moves a process-wide count on, which tells the
    // cached search orders that they are out of date. Change it only through its own calls
    // (entries may be edited in place: lookups read their handles afresh).
    class ParentList : public List<ParentInfo>
    {
    public:
        using Base = List<ParentInfo>;
        ParentList() = default;
        // A set made with parents, or destroyed with some, may be one an order already names
        // (a freed set's place taken by a new one).
        ParentList(const ParentList& other) : Base(other)
        {
            if (!Base::empty())
                Touch();
        }
        ParentList& operator=(const ParentList& other)
        {
            Touch();
            Base::operator=(other);
            return *this;
        }
        ~ParentList() override
        {
            if (!Base::empty())
                Touch();
        }

        // The count of shape changes of all parent lists so far.
        static uint64_t GetShapeCount() { return sShapeCount.load(std::memory_order_relaxed); }

        template <class... A>
        decltype(auto) push_back(A&&... a) { Touch(); return Base::push_back(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) push_front(A&&... a) { Touch(); return Base::push_front(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) emplace_back(A&&... a) { Touch(); return Base::emplace_back(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) emplace_front(A&&... a) { Touch(); return Base::emplace_front(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) emplace(A&&... a) { Touch(); return Base::emplace(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) insert(A&&... a) { Touch(); return Base::insert(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) erase(A&&... a) { Touch(); return Base::erase(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) splice(A&&... a) { Touch(); return Base::splice(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) assign(A&&... a) { Touch(); return Base::assign(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) remove_if(A&&... a) { Touch(); return Base::remove_if(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) resize(A&&... a) { Touch(); return Base::resize(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) sort(A&&... a) { Touch(); return Base::sort(std::forward<A>(a)...); }
        template <class... A>
        decltype(auto) merge(A&&... a) { Touch(); return Base::merge(std::forward<A>(a)...); }
        void pop_back() { Touch(); Base::pop_back(); }
        void pop_front() { Touch(); Base::pop_front(); }
        void clear() { Touch(); Base::clear(); }
        void reverse() { Touch(); Base::reverse(); }
        void swap(ParentList& other)
        {
            Touch();
            other.Touch();
            Base::swap(other);
        }

        void Clear() override { clear(); }
        void RemoveElement(int32_t index) override
        {
            Touch();
            Base::RemoveElement(index);
        }
        void AddElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) override
        {
            Touch();
            Base::AddElement(index, pKey, pValue, pValueDesc);
        }
        void SetElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) override
        {
            Touch();
            Base::SetElement(index, pKey, pValue, pValueDesc);
        }

    private:
        // Remembered lookups stop answering too (they follow the key epoch alone).
        static void Touch()
        {
            sShapeCount.fetch_add(1, std::memory_order_relaxed);
            PropertyKeyEpoch::Move();
        }
        static std::atomic<uint64_t> sShapeCount;
    };

    // One per key that has callbacks, in the order they were made; from the
    // "PropertySet::KeyCallbacks" pool.
    struct KeyCallbacks
    {
        static MemoryPool& GetPool();
        static void* operator new(size_t size);
        static void operator delete(void* block) noexcept;
        static void* operator new(size_t, void* where) noexcept { return where; }

        KeyCallbacks* mpPrev = nullptr;
        KeyCallbacks* mpNext = nullptr;
        Symbol mKey;
        uint8_t mPending = 0;
        uint8_t mSavedPending = 0;
        int32_t mCallDepth = 0; // an emptied record is freed only once its calls return
        bool mbDoomed = false;
        CallbackList mCallbacks;
    };

    // Sets made with new come from the "PropertySet" pool.
    static MemoryPool& GetPool();
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;
    static void* operator new(size_t, void* where) noexcept { return where; }

    PropertySet();
    PropertySet(const PropertySet& other);
    PropertySet& operator=(const PropertySet& other);
    ~PropertySet();

    Handle<PropertySet> GetHandle();
    HandleObjectInfo* GetHandleObjectInfo() const { return mpHandleObjectInfo; }
    void SetHandleObjectInfo(HandleObjectInfo* pInfo);
    bool HasFlag(uint32_t flag) const { return (mPropertyFlags.mFlags & flag) != 0; }
    void SetFlag(uint32_t flag, bool on)
    {
        mPropertyFlags.mFlags = on ? (mPropertyFlags.mFlags | flag) : (mPropertyFlags.mFlags & ~flag);
    }

    // ---- keys ----
    void GetKeyInfo(const Symbol& key, KeyInfo** ppKeyInfo, PropertySet** ppOwner, int32_t mode);
    bool HasKey(const Symbol& key, bool searchParents = true);
    void* GetKeyValuePointer(const Symbol& key, bool searchParents = true);
    // The address of the key's value when it is a T. The set's own keys come first: a key that
    // holds another type (or no value) answers null and ends the search, even when a parent
    // holds a T under the key. Otherwise, when asked, the parents depth first in list order.
    template <class T>
    T* GetKeyValuePointer(const Symbol& key, bool searchParents)
    {
        return static_cast<T*>(GetTypedKeyValuePointer(key, searchParents, GetMetaClassDescription<T>()));
    }
    void* GetTypedKeyValuePointer(const Symbol& key, bool searchParents, MetaClassDescription* pType);
    MetaClassDescription* GetKeyType(const Symbol& key);
    PropertySet* GetEmbeddedSet(const Symbol& key, bool searchParents = true);
    void GetKeys(std::set<Symbol>& keys, bool withParents);
    // Appends the key names, parents' too when asked, in no order and with repeats: a caller
    // reusing the vector gets them without a heap allocation once it has grown.
    void AppendKeys(std::vector<Symbol>& keys, bool withParents);
    int32_t GetKeyCount(bool withParents);
    bool ContainsKeysOf(PropertySet& other);

    bool SetKeyValue(const Symbol& key, const void* pValue, MetaClassDescription* pType, bool always = true);
    template <class T>
    bool SetKeyValue(const Symbol& key, const T& value, bool always = true)
    {
        return SetKeyValue(key, &value, GetMetaClassDescription<T>(), always);
    }
    bool SetKeyValue(const Symbol& key, const char* text, bool always = true)
    {
        String value(text);
        return SetKeyValue(key, &value, GetMetaClassDescription<String>(), always);
    }
    // Gives a key its default: with force this set's own key takes the value; otherwise only a key
    // that neither the set nor a parent has is made. True when the value was stored.
    template <class T>
    bool InitKeyValue(const Symbol& key, const T& value, bool force)
    {
        return SetKeyValue(key, value, force);
    }
    // False when the key is missing or holds another type.
    template <class T>
    bool GetKeyValue(const Symbol& key, T& out, bool searchParents = true)
    {
        KeyInfo* pKey = searchParents ? FindKeyWithParents(key.GetCRC()) : FindOwnKey(key);
        // A type's description stays at one address for the life of the process, and its values
        // are all held in the same place.
        static const ValueReader sReader{GetMetaClassDescription<T>()};
        if (!pKey || pKey->mValue.GetType() != sReader.mpType)
            return false;
        out = *static_cast<const T*>(pKey->mValue.GetValueStored(sReader.mbInline));
        return true;
    }

    KeyInfo* CreateKey(const Symbol& key, MetaClassDescription* pType);
    void CreateKeyIfMissing(const Symbol& key, MetaClassDescription* pType);
    KeyInfo* MakeKeyLocal(const Symbol& key);
    bool RemoveKey(const Symbol& key);
    void ClearKeys(bool clearCallbacks);
    int32_t RemoveKeysEqualToParents();
    bool MergeKeysFrom(PropertySet& other);
    bool operator==(PropertySet& other);
    void Clear(int32_t mode);

    // ---- parents ----
    bool HasKeyInParents(const Symbol& key);
    Handle<PropertySet> FindKeyOwner(const Symbol& key, bool ownFirst);
    Handle<PropertySet> GetKeyPropertySet(const Symbol& key);
    bool HasParent(const Handle<PropertySet>& hParent, bool recursive);
    void GetParents(ParentHandleSet& parents, bool recursive);
    bool HasEmbeddedParent();
    bool IsChild(const PropertySet* pSet) const;
    bool AddParent(const Handle<PropertySet>& hParent, bool notifyKeys = false, bool checkChild = true,
                   bool atFront = false, bool embedded = false);
    void RemoveParent(const Handle<PropertySet>& hParent, int32_t kind = 0, bool embedded = false);
    bool MoveParentToFront(const Handle<PropertySet>& hParent);
    void ClearParents(int32_t mode);
    void DetachChildren();
    void RegisterWithParents();
    // Drops every parent entry through whose loaded sets this record is reached again.
    void DropParentsLeadingTo(const HandleObjectInfo* pRecord);
    void ImportKeyValues(PropertySet& source, bool withParentKeys, bool addParents, const Handle<PropertySet>& hFilter,
                         bool overwrite);
    static void RevertWithParents(const Handle<PropertySet>& hSet);
    int32_t GetParentCount() const { return static_cast<int32_t>(mParentList.size()); }
    const List<ParentInfo>& GetParentList() const { return mParentList; }
    const ChildList& GetChildList() const { return mChildList; }

    // ---- callbacks ----
    bool AddKeyCallback(const Symbol& key, FunctionBase* pFunction);
    bool RemoveKeyCallback(const Symbol& key, const FunctionBase* pFunction);
    bool HasKeyCallback(const Symbol& key, const FunctionBase* pFunction);
    bool RemoveAllCallbacks(const void* pObject);
    FunctionBase* CreateKeyFunction(const Symbol& key);
    void CallAllCallbacks(const void* pObject);
    void CallAllCallbacks(const std::set<intptr_t>& objects);
    // Calls at once every callback whose owner is in the set, with the key's current value; keys
    // marked changed stay marked for the deferred pass.
    void CallKeyCallbacksOfOwners(const Set<void*>& owners);
    // Calls at once, with the key's current value (here or in the parents), every callback of the key; how many ran.
    int32_t CallKeyCallbacks(const Symbol& key);
    void NotifyKeyChange(int32_t kind, PropertySet* pSource, KeyInfo* pKey);
    void NotifyKeyValueChanged(const Symbol& key);
    // Marks the key (found here or in the parents) as changed for this set's callbacks: they run
    // with the frame's deferred callbacks, never at once. A missing key marks nothing.
    void MarkKeyChanged(const Symbol& key);
    int32_t RunPendingCallbacks(bool withChildren);
    static void RunDeferredCallbacks();
    static int32_t GetDeferredPassCount();
    static int32_t GetPendingCount();
    static void SetCallbacksOnUnchangedValues(bool on);
    static void Initialize(PropertySet* pPrefs);
    static void Shutdown(PropertySet* pPrefs);
    uint32_t GetChangeFlags() const { return mChangeFlags; }
    void ClearChangeFlags(uint32_t flags) { mChangeFlags &= ~flags; }

    // Fills the target from a JSON document; false for an empty or unreadable one (the keys
    // stored before the fault stay).
    static bool ReadJsonText(PropertySet& target, const char* text, size_t length);
    static bool ReadJson(PropertySet& target, const Ptr<DataStream>& stream);

    // Writes the set under name into the location. When the location already holds that name,
    // the set's keys are merged into the loaded resource (MergeKeysFrom), which is saved through
    // its handle only when that changed anything; otherwise the set is written as a new
    // resource (a write that fails part-way leaves no file behind). The flag is not read.
    // False when nothing could be loaded or written.
    static bool WriteToLocation(ResourceConcreteLocation* pLocation, const String& name, PropertySet& set,
                                int32_t flag = 0);

    // ---- embedded sets ----
    void RegisterEmbeddedSets(HandleObjectInfo* pOwnerInfo);
    void ReleaseEmbeddedEntries();
    static String MakeEmbeddedName(const Symbol& owner, const Symbol& key);

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_UnregisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // Save (68) writes the set into memory at once and copies it to its location with a job;
    // copy (70), delete (71) and the destructor first wait for such a copy to end.
    static int32_t MetaOperation_Save(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Copy(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Delete(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    bool HasPendingSave() const { return mpPendingSave != nullptr; }
    // Waits for a save still being copied; false when its bytes did not land.
    bool FinishPendingSave();

    int32_t mPropVersion = 0;
    Flags mPropertyFlags;
    uint32_t mChangeFlags = 0;
    int32_t mCallbackCount = 0;
    KeyCallbacks* mpFirstCallbacks = nullptr;
    KeyCallbacks* mpLastCallbacks = nullptr;
    ParentList mParentList;
    ChildList mChildList;
    // Ordered by the key's unsigned 64-bit value; records keep their address while present.
    // Lookups go through the index beside it.
    using KeyMap = IndexedKeyMap<
        std::map<uint64_t, KeyInfo, std::less<uint64_t>, KeyRecordAllocator<std::pair<const uint64_t, KeyInfo>>>>;
    KeyMap mKeyMap;
    HandleObjectInfo* mpHandleObjectInfo = nullptr;
    HandleLock<PropertySet> mhRedirect;
    PendingObjectSave* mpPendingSave = nullptr;

private:
    // One step of a cached search order: the parent entry that leads to a set (in a list of a
    // set met earlier in the order) and the set it led to.
    struct SearchStep
    {
        const ParentInfo* mpParent;
        PropertySet* mpSet; // null: no set was loaded there when the order was made
    };

    // Every set reached through the parents, in lookup order, made on the first lookup after
    // any parent list changed shape (mSearchShapeCount is then behind) and checked step by step.
    std::vector<SearchStep> mSearchSteps;
    uint64_t mSearchShapeCount = ~uint64_t(0);
    bool mbSearchOrderUsable = false;
    bool mbEveryStepHasSet = false; // no step of the order met an unloaded parent
    // Answers of earlier lookups with parents (how many steps of the order, which record), made
    // once the set is looked up through its parents often; dropped with the order.
    struct ParentLookupMemo;
    ParentLookupMemo* mpParentMemo = nullptr;
    uint32_t mParentLookups = 0;

    friend struct KeyInfo;
    struct ValueReader
    {
        explicit ValueReader(MetaClassDescription* pType)
            : mpType(pType), mbInline(PropertyValue::StoresInline(pType))
        {
        }
        MetaClassDescription* mpType;
        bool mbInline;
    };
    KeyInfo* FindOwnKey(const Symbol& key);
    // As GetKeyInfo with eKeyInfo_SearchParents, without the owner.
    KeyInfo* FindKeyWithParents(uint64_t key);
    KeyInfo* FindKeyWithParentsUnremembered(uint64_t key);
    // The parents in list order, depth first, without the set's own keys; the owner is set on a
    // hit. Walks the cached order while every step still holds; else the lists themselves.
    KeyInfo* FindInParents(uint64_t key, PropertySet** ppOwner, int32_t frame);
    KeyInfo* WalkParents(uint64_t key, PropertySet** ppOwner, int32_t frame);
    bool BuildSearchOrder();
    void DropParentMemo();
    // The order no longer holds (a set was loaded or replaced at a step): made again on the next
    // lookup that walks.
    void ForgetSearchOrder();
    // The memo's answer for the key, when it has one (the steps it remembers are checked and
    // stamped as the lookup would; a step that no longer holds hands over to the walk).
    template <bool kWithOwner>
    bool RecallLookup(uint64_t key, PropertySet** ppOwner, KeyInfo** ppKey);
    void RememberLookup(uint64_t key, KeyInfo* pKey, uint32_t steps);
    KeyInfo* HandOverToWalk(const SearchStep& step, uint64_t key, PropertySet** ppOwner, int32_t frame);
    bool AppendSearchSteps(PropertySet* pSet);
    // Own keys, then the parents in list order, depth first; the owner is set on a hit.
    template <bool kWithOwner>
    KeyInfo* FindWithParents(uint64_t key, PropertySet** ppOwner);
    void* TypedKeyValuePointer(const Symbol& key, bool searchParents, MetaClassDescription* pType);
    KeyInfo* CreateKeyRecord(const Symbol& key);
    void DestroyKeyRecord(KeyMap::iterator it);
    PropertySet* GetRedirectTarget();
    bool HasAncestor(const PropertySet* pSet);
    void AddChild(PropertySet* pChild, const Handle<PropertySet>& hOnParent, bool check, bool& added,
                  ChildList::iterator& position);
    void RemoveChild(ChildList::iterator position);
    KeyCallbacks* FindCallbacks(const Symbol& key);
    void FreeCallbacks(KeyCallbacks* pRecord);
    void DeleteAllCallbacks();
    void EndCall(KeyCallbacks* pRecord);
    int32_t CallKeyCallbacks(KeyCallbacks* pRecord);
    template <class Match>
    void CallAllPass(Match&& match);
    void LeavePendingList();
    // The children as they are now; callbacks run on them may change the list.
    std::vector<PropertySet*> ChildrenSnapshot() const;
};

// A callback that stores the value it is called with into a key of a set.
class PropertyKeyFunction : public FunctionBase
{
public:
    PropertyKeyFunction(PropertySet* pSet, const Symbol& key) : mpSet(pSet), mKey(key) {}
    ~PropertyKeyFunction() override { mpSet = nullptr; }

    bool IsEqual(const FunctionBase* other) const override;
    void Call(void* pValue, MetaClassDescription* pType) override;
    using FunctionBase::Call;

    PropertySet* mpSet;
    Symbol mKey;
};

// Described for the containers that hold them: parent entries (lifecycle only) and the set
// pointers of the JSON reader's stack (no operations).
META_DESCRIBED(PropertySet::ParentInfo);
META_DESCRIBED(PropertySet::KeyInfo);
META_DESCRIBED(PropertySet::KeyMap);
META_DESCRIBED(PropertyValue);
META_DESCRIBED(PropertySet*);

// Parent of a set reached through its handle, loading it when it has a name and no object.
PropertySet* GetPropertySetOf(const Handle<PropertySet>& handle);
