#include "script/ScriptObject.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/Heap.h"
#include "core/Thread.h"
#include "lua.hpp"
#include "meta/ContainerInterface.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "script/LogicGroup.h"
#include "script/ScriptManager.h"

namespace
{
// Records in the pool's first block; the lookups below start with room for as many.
constexpr size_t kRecordPoolFirst = 4096;

// An open-addressed table from object addresses to values: the record lookups change with every
// record made or ended (one per controller a script is handed), and this takes no block per
// entry. Keys are never null. Erasing shifts the entries behind back into place, so no marker is
// left to lengthen later searches, and the table keeps its size once grown: records come and go
// by the thousand at the same peak.
template <class V>
class AddressTable
{
public:
    // Room for `entries` before the first growth.
    explicit AddressTable(size_t entries)
    {
        size_t capacity = 64;
        while (capacity < entries * 2)
            capacity *= 2;
        Grow(capacity);
    }
    AddressTable(const AddressTable&) = delete;
    AddressTable& operator=(const AddressTable&) = delete;
    ~AddressTable() { Heap::Free(mpSlots); }

    V* Find(const void* key) const
    {
        const size_t at = Locate(key);
        return at == kNone ? nullptr : &mpSlots[at].mValue;
    }

    // The value of the key, made (value-initialised) when missing; `added` tells which.
    V& Get(const void* key, bool& added)
    {
        if ((mCount + 1) * 2 > mCapacity)
            Grow(mCapacity * 2);
        const size_t mask = mCapacity - 1;
        for (size_t i = Hash(key) & mask;; i = (i + 1) & mask)
        {
            Slot& slot = mpSlots[i];
            if (slot.mpKey == key)
            {
                added = false;
                return slot.mValue;
            }
            if (!slot.mpKey)
            {
                slot.mpKey = key;
                slot.mValue = V();
                ++mCount;
                added = true;
                return slot.mValue;
            }
        }
    }

    void Erase(const void* key)
    {
        size_t hole = Locate(key);
        if (hole == kNone)
            return;
        const size_t mask = mCapacity - 1;
        // Every entry after the hole up to the next empty slot moves into it when its home is
        // not between the hole and where it stands.
        for (size_t i = (hole + 1) & mask; mpSlots[i].mpKey; i = (i + 1) & mask)
        {
            const size_t home = Hash(mpSlots[i].mpKey) & mask;
            if (((i - home) & mask) >= ((i - hole) & mask))
            {
                mpSlots[hole] = mpSlots[i];
                hole = i;
            }
        }
        mpSlots[hole].mpKey = nullptr;
        mpSlots[hole].mValue = V();
        --mCount;
    }

    size_t Count() const { return mCount; }

private:
    struct Slot
    {
        const void* mpKey;
        V mValue;
    };
    static constexpr size_t kNone = ~size_t(0);
    static size_t Hash(const void* key)
    {
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> 32);
    }

    size_t Locate(const void* key) const
    {
        if (!mCount)
            return kNone;
        const size_t mask = mCapacity - 1;
        for (size_t i = Hash(key) & mask;; i = (i + 1) & mask)
        {
            if (mpSlots[i].mpKey == key)
                return i;
            if (!mpSlots[i].mpKey)
                return kNone;
        }
    }

    // `capacity` slots (a power of two), the entries placed again.
    void Grow(size_t capacity)
    {
        Slot* old = mpSlots;
        const size_t oldCapacity = mCapacity;
        mpSlots = static_cast<Slot*>(Heap::Allocate(capacity * sizeof(Slot), alignof(Slot) < 16 ? 16 : alignof(Slot)));
        for (size_t i = 0; i < capacity; ++i)
        {
            mpSlots[i].mpKey = nullptr;
            mpSlots[i].mValue = V();
        }
        mCapacity = capacity;
        mCount = 0;
        for (size_t i = 0; i < oldCapacity; ++i)
        {
            if (old[i].mpKey)
            {
                bool added = false;
                Get(old[i].mpKey, added) = old[i].mValue;
            }
        }
        Heap::Free(old);
    }

    Slot* mpSlots = nullptr;
    size_t mCapacity = 0;
    size_t mCount = 0;
};
} // namespace

ENGINE_DEFINE_POOLED_CLASS(ScriptObject, "ScriptObject", kRecordPoolFirst, 2048, 0)

// The two lists and the lookups shared by the records and the host.
struct ScriptObjectLists
{
    struct List
    {
        int32_t mCount = 0;
        ScriptObject* mpHead = nullptr;
        ScriptObject* mpTail = nullptr;
    };

    List mLive;
    List mReleased;
    // Records with an object that are not released, by address; the records of one address (an
    // object and a member of it at offset 0 are two) are chained through mpNextAtAddress, one
    // per type.
    AddressTable<ScriptObject*> mAddressMap{kRecordPoolFirst};
    // Every record that exists; a pointer read back from a script table must be one of these.
    AddressTable<bool> mAll{kRecordPoolFirst};
    // The records, live or released, whose object may be a value stored in a holder (a key's
    // value, a member or part of one), by address: a value that ends takes every record inside
    // it along. Agents, controllers and handle records are objects of their own, never stored
    // values, and stay out.
    std::set<std::pair<uintptr_t, ScriptObject*>> mInValues;
    // Their count, read before the set by a value ending on any thread.
    std::atomic<size_t> mInValuesCount{0};
    // Scripts' walks over containers whose iteration holds an element, by the element they stand
    // at (each walk once, also in mIteratorAt).
    std::set<std::pair<uintptr_t, ContainerIterator*>> mIterators;
    std::map<ContainerIterator*, uintptr_t> mIteratorAt;
    std::atomic<size_t> mIteratorsCount{0};

    static bool MayBeStoredValue(MetaClassDescription* type)
    {
        // Controllers first: every chore, animation and sound a script starts makes a record.
        static MetaClassDescription* sController = nullptr;
        if (!type || type == sController)
            return false;
        if (!sController)
        {
            sController = MetaClassDescription::FindBySymbol(Symbol("PlaybackController"));
            if (type == sController)
                return false;
        }
        return type != GetMetaClassDescription<HandleObjectInfo>() && type != ScriptManager::GetAgentType();
    }
    void EnterInValues(ScriptObject* p)
    {
        if (p->mbInValues || !MayBeStoredValue(p->mpType))
            return;
        mInValues.emplace(reinterpret_cast<uintptr_t>(p->mpObject), p);
        p->mbInValues = true;
        mInValuesCount.store(mInValues.size(), std::memory_order_relaxed);
    }
    void LeaveInValues(ScriptObject* p, const void* address)
    {
        if (!p->mbInValues)
            return;
        mInValues.erase({reinterpret_cast<uintptr_t>(address), p});
        p->mbInValues = false;
        mInValuesCount.store(mInValues.size(), std::memory_order_relaxed);
    }

    ScriptObject* Find(const void* address, MetaClassDescription* type) const
    {
        ScriptObject* const* pHead = mAddressMap.Find(address);
        for (ScriptObject* p = pHead ? *pHead : nullptr; p; p = p->mpNextAtAddress)
            if (p->mpType == type)
                return p;
        return nullptr;
    }

    // Enters the record under its object and type, in place of a record entered so before.
    void Enter(ScriptObject* p)
    {
        bool added = false;
        ScriptObject*& head = mAddressMap.Get(p->mpObject, added);
        if (added)
        {
            head = p;
            p->mpNextAtAddress = nullptr;
            return;
        }
        for (ScriptObject** link = &head; *link; link = &(*link)->mpNextAtAddress)
        {
            if ((*link)->mpType == p->mpType)
            {
                ScriptObject* old = *link;
                *link = old->mpNextAtAddress;
                old->mpNextAtAddress = nullptr;
                break;
            }
        }
        p->mpNextAtAddress = head;
        head = p;
    }

    // Takes the record out from under the address, when it is entered there.
    void Leave(ScriptObject* p, const void* address)
    {
        ScriptObject** link = mAddressMap.Find(address);
        if (!link)
            return;
        ScriptObject** pHead = link;
        while (*link && *link != p)
            link = &(*link)->mpNextAtAddress;
        if (!*link)
            return;
        *link = p->mpNextAtAddress;
        p->mpNextAtAddress = nullptr;
        if (!*pHead)
            mAddressMap.Erase(address);
    }

    // Every record of the address ends (destroy) or only lets go of it; each leaves the map as it
    // does. A released record stays until the collector takes its table; it only forgets the object.
    void LetGoOfAddress(const void* address, bool destroy)
    {
        while (ScriptObject** pHead = mAddressMap.Find(address))
        {
            if (!*pHead)
            {
                mAddressMap.Erase(address);
                break;
            }
            if (destroy)
                delete *pHead;
            else
                (*pHead)->SetObject(nullptr, nullptr);
        }
        for (ScriptObject* p = mReleased.mpHead; p; p = p->mpNext)
        {
            if (p->mpObject == address)
                p->SetObject(nullptr, nullptr);
        }
    }

    static ScriptObjectLists& Get()
    {
        // Never destroyed: records may end during exit.
        static ScriptObjectLists* sLists = new ScriptObjectLists();
        return *sLists;
    }

    static void Append(List& list, ScriptObject* p)
    {
        p->mpPrev = list.mpTail;
        p->mpNext = nullptr;
        if (list.mpTail)
            list.mpTail->mpNext = p;
        else
            list.mpHead = p;
        list.mpTail = p;
        ++list.mCount;
    }

    static void Remove(List& list, ScriptObject* p)
    {
        if (p->mpPrev)
            p->mpPrev->mpNext = p->mpNext;
        else
            list.mpHead = p->mpNext;
        if (p->mpNext)
            p->mpNext->mpPrev = p->mpPrev;
        else
            list.mpTail = p->mpPrev;
        p->mpPrev = p->mpNext = nullptr;
        --list.mCount;
    }
};

namespace
{
// Registry slots the records' tables had, kept for the next tables. A slot let go holds false
// (never nil), so the library's own references still find the registry's end where it was.
// They belong to the state they were taken in: ScriptObjectTableRefs::Forget runs when it
// closes.
std::vector<int32_t> sFreeTableRefs;

// Claims a run of empty registry slots past its end, each holding false, as free slots. The
// library's reference call searches for the registry's end once per slot; a run pays it once.
// The slots are those the library would have handed out one by one, in the same order.
void ClaimTableRefs(lua_State* L)
{
    constexpr int kRun = 32;
    const int first = int(lua_rawlen(L, LUA_REGISTRYINDEX)) + 1;
    int claimed = 0;
    for (; claimed < kRun; ++claimed)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, first + claimed);
        const bool empty = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!empty)
            break;
        lua_pushboolean(L, 0);
        lua_rawseti(L, LUA_REGISTRYINDEX, first + claimed);
    }
    for (int i = claimed - 1; i >= 0; --i)
        sFreeTableRefs.push_back(first + i);
}

int32_t TakeTableRef(lua_State* L)
{
    if (sFreeTableRefs.empty())
        ClaimTableRefs(L);
    if (sFreeTableRefs.empty())
        return luaL_ref(L, LUA_REGISTRYINDEX);
    const int32_t ref = sFreeTableRefs.back();
    sFreeTableRefs.pop_back();
    lua_rawseti(L, LUA_REGISTRYINDEX, ref);
    return ref;
}

void GiveBackTableRef(lua_State* L, int32_t ref)
{
    lua_pushboolean(L, 0);
    lua_rawseti(L, LUA_REGISTRYINDEX, ref);
    sFreeTableRefs.push_back(ref);
}
} // namespace

void ForgetScriptObjectTableRefs()
{
    std::vector<int32_t>().swap(sFreeTableRefs);
}

void PtrAdjustRefCount(ScriptObject* pObject, int delta)
{
    // Reaching 0 deletes nothing: records end only by the engine or the collector.
    pObject->mRefCount.fetch_add(delta, std::memory_order_relaxed);
}

bool IsKnownScriptObject(const ScriptObject* p)
{
    return p && ScriptObjectLists::Get().mAll.Find(p) != nullptr;
}

ScriptObject::ScriptObject()
{
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    mFlags = eFlag_InLiveList;
    ScriptObjectLists::Append(lists.mLive, this);
    bool added = false;
    lists.mAll.Get(this, added) = true;
}

ScriptObject::~ScriptObject()
{
    Unlink();
    SetObject(nullptr, nullptr);
    if (mTableRef >= 0)
        DropTable(true);
    mhOwnerLock.Clear();
    ScriptObjectLists::Get().mAll.Erase(this);
}

void ScriptObject::Unlink()
{
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    if (mFlags & eFlag_InLiveList)
        ScriptObjectLists::Remove(lists.mLive, this);
    else if (mFlags & eFlag_InReleasedList)
        ScriptObjectLists::Remove(lists.mReleased, this);
    mFlags &= ~(eFlag_InLiveList | eFlag_InReleasedList);
}

void ScriptObject::MoveToRightList()
{
    const uint32_t want = IsReleased() ? eFlag_InReleasedList : eFlag_InLiveList;
    if (mFlags & want)
        return;
    Unlink();
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    ScriptObjectLists::Append(want == eFlag_InLiveList ? lists.mLive : lists.mReleased, this);
    mFlags |= want;
}

void ScriptObject::SetObject(void* pObject, MetaClassDescription* pType)
{
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    if (mpObject)
    {
        lua_State* L = ScriptManager::GetCurrentState();
        if (L && mTableRef >= 0 && mpType && mpType == ScriptManager::GetAgentType())
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, mTableRef);
            if (lua_istable(L, -1))
            {
                lua_pushnil(L);
                lua_setfield(L, -2, "mProps");
            }
            lua_pop(L, 1);
        }
        void* pOld = mpObject;
        MetaClassDescription* pOldType = mpType;
        mpObject = nullptr;
        lists.Leave(this, pOld);
        lists.LeaveInValues(this, pOld);
        if (pOldType)
            Meta::PerformOperation(pOld, pOldType, eMetaOpScriptUnlock, nullptr);
    }
    mpType = pType;
    if (pObject)
    {
        mpObject = pObject;
        if (pType)
            Meta::PerformOperation(pObject, pType, eMetaOpScriptLock, nullptr);
        if (!IsReleased())
            lists.Enter(this);
        lists.EnterInValues(this);
    }
}

bool ScriptObject::IsHandleObject() const
{
    return mpType && mpType == GetMetaClassDescription<HandleObjectInfo>();
}

HandleObjectInfo* ScriptObject::GetHandleObjectInfo() const
{
    return IsHandleObject() ? static_cast<HandleObjectInfo*>(mpObject) : nullptr;
}

String ScriptObject::GetTypeText() const
{
    if (!mpType)
        return String();
    if (IsHandleObject())
    {
        String text("Handle<");
        HandleObjectInfo* pInfo = GetHandleObjectInfo();
        if (pInfo && pInfo->GetType())
            text += pInfo->GetType()->GetName();
        text += ">";
        return text;
    }
    return String(mpType->GetName());
}

void ScriptObject::SetOwnerLock(const HandleBase& hOwner)
{
    mhOwnerLock = hOwner;
}

int32_t ScriptObject::CreateTable()
{
    return CreateTable(ScriptManager::GetCurrentState(), false);
}

int32_t ScriptObject::CreateTable(lua_State* L, bool leaveOnStack)
{
    if (!L)
        return -1;
    if (mTableRef >= 0)
        DropTable(false);
    lua_checkstack(L, 10);
    // Room for the record's key, and for an agent's "mProps" beside it: every byte made here is
    // later work for the collector.
    const bool agent = mpType && mpType == ScriptManager::GetAgentType();
    lua_createtable(L, 0, agent ? 2 : 1);
    ScriptManager::PushKey(L, ScriptManager::eKey_ScriptObject);
    ScriptObject** pSlot = static_cast<ScriptObject**>(lua_newuserdata(L, sizeof(ScriptObject*)));
    *pSlot = this;
    lua_rawset(L, -3);

    int meta = ScriptManager::eMeta_ScriptObject;
    if (agent)
    {
        if (ScriptManager::GetUseAgentMetatables())
            meta = ScriptManager::eMeta_Agent;
        else
        {
            meta = -1;
            const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
            HandleObjectInfo* pProps = mpObject && hooks.GetAgentProps ? hooks.GetAgentProps(mpObject) : nullptr;
            ScriptManager::PushHandleObject(L, pProps);
            if (lua_gettop(L) > 0 && !lua_isnil(L, -1))
                lua_setfield(L, -2, "mProps");
            else
                lua_pop(L, 1);
        }
    }
    else if (IsHandleObject())
    {
        HandleObjectInfo* pInfo = GetHandleObjectInfo();
        if (pInfo && pInfo->GetType() == GetMetaClassDescription<PropertySet>())
            meta = ScriptManager::eMeta_PropertySet;
    }
    else if (mpType &&
             (mpType == GetMetaClassDescription<ContainerInterface>() || mpType->HasFlag(TypeFlag_Container)))
    {
        meta = ScriptManager::eMeta_Container;
    }
    if (meta >= 0)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ScriptManager::GetMetaTableRef(meta));
        lua_setmetatable(L, -2);
    }
    if (leaveOnStack)
        lua_pushvalue(L, -1);
    mTableRef = TakeTableRef(L);
    return mTableRef;
}

int32_t ScriptObject::PushTable(lua_State* L, bool keep)
{
    if (!L)
        return 0;
    if (mTableRef < 0)
    {
        // The new table stays on the stack (no second registry read).
        if (CreateTable(ScriptManager::GetCurrentState(), L == ScriptManager::GetCurrentState()) < 0)
        {
            lua_pushnil(L);
            return lua_gettop(L);
        }
        if (L != ScriptManager::GetCurrentState())
            lua_rawgeti(L, LUA_REGISTRYINDEX, mTableRef);
    }
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, mTableRef);
    if (!keep && mpType && mpType->HasFlag(TypeFlag_0x800))
        Release(L, true);
    return lua_gettop(L);
}

void ScriptObject::Release(lua_State* L, bool tableOnStack)
{
    if (!IsReleased())
    {
        if (mTableRef >= 0 && L)
        {
            if (!tableOnStack)
                lua_rawgeti(L, LUA_REGISTRYINDEX, mTableRef);
            if (lua_istable(L, -1))
            {
                ScriptManager::PushKey(L, ScriptManager::eKey_ScriptObject);
                lua_rawget(L, -2);
                if (lua_type(L, -1) == LUA_TUSERDATA)
                {
                    lua_rawgeti(L, LUA_REGISTRYINDEX,
                                ScriptManager::GetMetaTableRef(ScriptManager::eMeta_GarbageCollectedScriptObject));
                    lua_setmetatable(L, -2);
                }
                lua_pop(L, 1);
            }
            if (!tableOnStack)
                lua_pop(L, 1);
        }
        mFlags |= eFlag_Released;
        if (mpObject)
        {
            ScriptObjectLists::Get().Leave(this, mpObject);
        }
    }
    MoveToRightList();
    if (mTableRef >= 0)
    {
        if (lua_State* main = ScriptManager::GetState())
            GiveBackTableRef(main, mTableRef);
        mTableRef = -1;
    }
}

bool ScriptObject::HasTable() const
{
    lua_State* L = ScriptManager::GetCurrentState();
    if (!L || mTableRef < 0)
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, mTableRef);
    bool result = false;
    if (lua_istable(L, -1))
    {
        ScriptManager::PushKey(L, ScriptManager::eKey_ScriptObject);
        lua_rawget(L, -2);
        result = lua_type(L, -1) == LUA_TUSERDATA &&
                 *static_cast<ScriptObject**>(lua_touserdata(L, -1)) == this;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return result;
}

void ScriptObject::DropTable(bool clearField)
{
    lua_State* L = ScriptManager::GetCurrentState();
    if (mTableRef < 0)
        return;
    if (L)
    {
        if (clearField)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, mTableRef);
            if (lua_istable(L, -1))
            {
                ScriptManager::PushKey(L, ScriptManager::eKey_ScriptObject);
                lua_rawget(L, -2);
                // Nothing can reach this record through the table any more.
                if (lua_type(L, -1) == LUA_TUSERDATA)
                    *static_cast<ScriptObject**>(lua_touserdata(L, -1)) = nullptr;
                lua_pop(L, 1);
                ScriptManager::PushKey(L, ScriptManager::eKey_ScriptObject);
                lua_pushnil(L);
                lua_rawset(L, -3);
            }
            lua_pop(L, 1);
        }
        GiveBackTableRef(L, mTableRef);
    }
    mTableRef = -1;
}

// ---- host side: lookups and list sweeps ----

Ptr<ScriptObject> ScriptManager::FindScriptObject(const void* address, MetaClassDescription* type)
{
    if (!address)
        return nullptr;
    return ScriptObjectLists::Get().Find(address, type);
}

Ptr<ScriptObject> ScriptManager::GetOrCreateScriptObject(void* address, MetaClassDescription* type)
{
    if (!address)
        return nullptr;
    if (Ptr<ScriptObject> found = FindScriptObject(address, type))
        return found;
    ScriptObject* p = new ScriptObject();
    p->SetObject(address, type);
    return p;
}

Ptr<ScriptObject> ScriptManager::GetHandleScriptObject(HandleObjectInfo* pInfo)
{
    return GetOrCreateScriptObject(pInfo, GetMetaClassDescription<HandleObjectInfo>());
}

Ptr<ScriptObject> ScriptManager::GetAgentScriptObject(void* pAgent)
{
    MetaClassDescription* type = GetAgentType();
    if (!type)
        return nullptr;
    return GetOrCreateScriptObject(pAgent, type);
}

void ScriptManager::OnObjectDestroyed(const void* address)
{
    if (!address)
        return;
    ScriptObjectLists::Get().LetGoOfAddress(address, true);
}

void ScriptManager::OnObjectReleased(const void* address)
{
    if (!address)
        return;
    ScriptObjectLists::Get().LetGoOfAddress(address, false);
}

void ScriptManager::OnValueEnding(void* pValue, MetaClassDescription* pType)
{
    OnElementsEnding(pValue, std::max<size_t>(pType ? pType->mClassSize : 0, 1));
}

void WatchContainerIterator(ContainerIterator* pIt, const void* pAt)
{
    ForgetContainerIterator(pIt);
    if (!pIt || !pAt)
        return;
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    const uintptr_t at = reinterpret_cast<uintptr_t>(pAt);
    lists.mIterators.emplace(at, pIt);
    lists.mIteratorAt.emplace(pIt, at);
    lists.mIteratorsCount.store(lists.mIterators.size(), std::memory_order_relaxed);
}

void ForgetContainerIterator(ContainerIterator* pIt)
{
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    auto found = lists.mIteratorAt.find(pIt);
    if (found == lists.mIteratorAt.end())
        return;
    lists.mIterators.erase({found->second, pIt});
    lists.mIteratorAt.erase(found);
    lists.mIteratorsCount.store(lists.mIterators.size(), std::memory_order_relaxed);
}

void ScriptManager::OnElementsEnding(const void* pBegin, size_t bytes)
{
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    // Values and containers made and ended by loader threads never had a script object.
    if (!pBegin || !bytes ||
        (lists.mInValuesCount.load(std::memory_order_relaxed) == 0 &&
         lists.mIteratorsCount.load(std::memory_order_relaxed) == 0) ||
        !Thread::IsMainThread())
        return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(pBegin);
    const uintptr_t end = begin + bytes;
    // A walk standing at an element that ends ends too: its state would lead through storage
    // the container no longer holds. A walk by position needs nothing and is never watched.
    for (;;)
    {
        auto it = lists.mIterators.lower_bound({begin, nullptr});
        if (it == lists.mIterators.end() || it->first >= end)
            break;
        ContainerIterator* pIt = it->second;
        ForgetContainerIterator(pIt);
        if (pIt->mpDeleter)
            pIt->mpDeleter(pIt->mpState);
        pIt->mpState = nullptr;
        pIt->mpDeleter = nullptr;
    }
    // One record at a time: each leaves the set as it lets go, and letting go may end others.
    for (;;)
    {
        auto it = lists.mInValues.lower_bound({begin, nullptr});
        if (it == lists.mInValues.end() || it->first >= end)
            break;
        ScriptObject* p = it->second;
        // A released record waits for the collector; it only forgets the object.
        if (p->IsReleased())
            p->SetObject(nullptr, nullptr);
        else
            delete p;
    }
}

int32_t ScriptManager::GetLiveScriptObjectCount()
{
    return ScriptObjectLists::Get().mLive.mCount;
}

int32_t ScriptManager::GetReleasedScriptObjectCount()
{
    return ScriptObjectLists::Get().mReleased.mCount;
}

void ScriptManager::DeleteAllScriptObjects(bool released)
{
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    ScriptObjectLists::List& list = released ? lists.mReleased : lists.mLive;
    while (list.mpHead)
        delete list.mpHead;
}

Ptr<ScriptObject> ScriptManager::ToScriptObject(lua_State* L, int index, bool quiet)
{
    return ToScriptObject(L, index, quiet, "object");
}

Ptr<ScriptObject> ScriptManager::ToScriptObject(lua_State* L, int index, bool quiet, const char* expected)
{
    const int type = lua_type(L, index);
    if (type == LUA_TNIL)
        return nullptr;
    if (type != LUA_TTABLE)
    {
        WrongArgument(L, index, expected);
        return nullptr;
    }
    index = lua_absindex(L, index);
    PushKey(L, eKey_ScriptObject);
    lua_rawget(L, index);
    const int fieldType = lua_type(L, -1);
    ScriptObject* p = nullptr;
    bool bad = false;
    if (fieldType == LUA_TUSERDATA)
    {
        // Only our own record slots: pointer-sized, with no metatable or the collector's.
        bool ours = lua_rawlen(L, -1) == sizeof(ScriptObject*);
        if (ours && lua_getmetatable(L, -1))
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, sMetaRefs[eMeta_GarbageCollectedScriptObject]);
            ours = lua_rawequal(L, -1, -2) != 0;
            lua_pop(L, 2);
        }
        if (ours)
        {
            p = *static_cast<ScriptObject**>(lua_touserdata(L, -1));
            if (p && !IsKnownScriptObject(p))
                p = nullptr;
        }
        else
            bad = true;
    }
    else if (fieldType != LUA_TNIL)
        bad = true;
    lua_pop(L, 1);
    if (bad)
        WrongArgument(L, index, expected);
    // A table that stands for no object may be the table of one that is gone: a missing object,
    // which the caller answers as such, not a value of the wrong kind.
    else if (fieldType == LUA_TNIL && !quiet)
        ReportError("ScriptError");
    return p;
}

bool ScriptManager::IsScriptObjectTable(lua_State* L, int index)
{
    if (!lua_istable(L, index))
        return false;
    index = lua_absindex(L, index);
    PushKey(L, eKey_ScriptObject);
    lua_rawget(L, index);
    const bool result = lua_type(L, -1) == LUA_TUSERDATA;
    lua_pop(L, 1);
    return result;
}

META_DESCRIBE(ScriptObject*)
{
    b.Name("ScriptObject*");
    b.Lifecycle(nullptr);
}

void RegisterScriptGameTypes()
{
    GetMetaClassDescription<ScriptObject*>();
    GetMetaClassDescription<LogicGroup>();
}
