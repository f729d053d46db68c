#include "script/ScriptObject.h"

#include <map>
#include <unordered_set>
#include <utility>

#include "core/Heap.h"
#include "lua.hpp"
#include "meta/ContainerInterface.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "script/LogicGroup.h"
#include "script/ScriptManager.h"

ENGINE_DEFINE_POOLED_CLASS(ScriptObject, "ScriptObject", 4096, 2048, 0)

// The two lists and the lookups shared by the records and the host.
struct ScriptObjectLists
{
    struct List
    {
        int32_t mCount = 0;
        ScriptObject* mpHead = nullptr;
        ScriptObject* mpTail = nullptr;
    };
    using Key = std::pair<const void*, MetaClassDescription*>;

    List mLive;
    List mReleased;
    // Records with an object that are not released, by (address, type). Both sets change with
    // every record made or ended (one per controller a script is handed): their nodes come from
    // the engine's block pools.
    std::map<Key, ScriptObject*, std::less<Key>, StdAllocator<std::pair<const Key, ScriptObject*>>> mAddressMap;
    // Every record that exists; a pointer read back from a script table must be one of these.
    std::unordered_set<const ScriptObject*, std::hash<const ScriptObject*>, std::equal_to<const ScriptObject*>,
                       StdAllocator<const ScriptObject*>>
        mAll;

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

void PtrAdjustRefCount(ScriptObject* pObject, int delta)
{
    // Reaching 0 deletes nothing: records end only by the engine or the collector.
    pObject->mRefCount.fetch_add(delta, std::memory_order_relaxed);
}

bool IsKnownScriptObject(const ScriptObject* p)
{
    return p && ScriptObjectLists::Get().mAll.count(p) != 0;
}

ScriptObject::ScriptObject()
{
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    mFlags = eFlag_InLiveList;
    ScriptObjectLists::Append(lists.mLive, this);
    lists.mAll.insert(this);
}

ScriptObject::~ScriptObject()
{
    Unlink();
    SetObject(nullptr, nullptr);
    if (mTableRef >= 0)
        DropTable(true);
    mhOwnerLock.Clear();
    ScriptObjectLists::Get().mAll.erase(this);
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
        auto it = lists.mAddressMap.find({pOld, pOldType});
        if (it != lists.mAddressMap.end() && it->second == this)
            lists.mAddressMap.erase(it);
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
            lists.mAddressMap[{pObject, pType}] = this;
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
    lua_State* L = ScriptManager::GetCurrentState();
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
    else if (mpType && mpType->HasFlag(TypeFlag_Container))
    {
        meta = ScriptManager::eMeta_Container;
    }
    if (meta >= 0)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ScriptManager::GetMetaTableRef(meta));
        lua_setmetatable(L, -2);
    }
    mTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return mTableRef;
}

int32_t ScriptObject::PushTable(lua_State* L, bool keep)
{
    if (!L)
        return 0;
    if (mTableRef < 0 && CreateTable() < 0)
    {
        lua_pushnil(L);
        return lua_gettop(L);
    }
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
            ScriptObjectLists& lists = ScriptObjectLists::Get();
            auto it = lists.mAddressMap.find({mpObject, mpType});
            if (it != lists.mAddressMap.end() && it->second == this)
                lists.mAddressMap.erase(it);
        }
    }
    MoveToRightList();
    if (mTableRef >= 0)
    {
        if (lua_State* main = ScriptManager::GetState())
            luaL_unref(main, LUA_REGISTRYINDEX, mTableRef);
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
        luaL_unref(L, LUA_REGISTRYINDEX, mTableRef);
    }
    mTableRef = -1;
}

// ---- host side: lookups and list sweeps ----

Ptr<ScriptObject> ScriptManager::FindScriptObject(const void* address, MetaClassDescription* type)
{
    if (!address)
        return nullptr;
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    auto it = lists.mAddressMap.find({address, type});
    return it == lists.mAddressMap.end() ? nullptr : it->second;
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
    ScriptObjectLists& lists = ScriptObjectLists::Get();
    for (;;)
    {
        auto it = lists.mAddressMap.lower_bound({address, nullptr});
        if (it == lists.mAddressMap.end() || it->first.first != address)
            break;
        delete it->second;
    }
    // A released record stays until the collector takes its table; it only forgets the object.
    for (ScriptObject* p = lists.mReleased.mpHead; p; p = p->mpNext)
    {
        if (p->mpObject == address)
            p->SetObject(nullptr, nullptr);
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
    const int type = lua_type(L, index);
    if (type == LUA_TNIL)
        return nullptr;
    if (type != LUA_TTABLE)
    {
        ReportError("ScriptError");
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
    else if (fieldType != LUA_TNIL || !quiet)
        bad = true;
    lua_pop(L, 1);
    if (bad)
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
