/*
 * Keeps Lua values reachable from engine code by storing them in the Lua registry, and turns them
 * back into stack values or calls on demand. Function objects hold one registry reference each and
 * sit in a global list, so that a shutdown can release them together; those bound to a property
 * set are in a second list, searched by set. Counted references share one registry table, indexed
 * by slots whose counts live on the engine side, and hold values only between the creation and
 * release of that table. Queued calls own copies of their arguments until they are run or
 * discarded. Only the queue takes a lock; the lists and slots have none.
 */
#include "script/ScriptReferences.h"

#include <typeinfo>

#include "core/CriticalSection.h"
#include "core/Heap.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"

namespace {

LUAFunction* sFirstFunction = nullptr;
LUAFunction* sLastFunction = nullptr;
int32_t sFunctionCount = 0;

// Only callbacks that currently have a set are in this list, in the order they were bound.
LUAPropertyKeyCallback* sFirstBound = nullptr;
LUAPropertyKeyCallback* sLastBound = nullptr;

// Pushes a registry value of the main state (nil for no reference).
void PushRegistry(lua_State* L, int32_t reference)
{
    if (reference == -1 || reference == LUA_REFNIL)
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
}

// luaL_ref pops what it stores, so a copy is pushed first and the caller's stack stays as it was.
// A nil value comes back as -1, the mark for no function used throughout.
int32_t ReferenceValue(lua_State* L, int index)
{
    lua_pushvalue(L, index);
    const int32_t reference = luaL_ref(L, LUA_REGISTRYINDEX);
    return reference == LUA_REFNIL ? -1 : reference;
}

} // namespace

// ---- LUAFunction ----

LUAFunction::LUAFunction()
{
    Link();
}

LUAFunction::LUAFunction(int index) : LUAFunction()
{
    if (lua_State* L = ScriptManager::GetState())
        mReference = ReferenceValue(L, index);
}

LUAFunction::LUAFunction(lua_State* L, int index) : LUAFunction()
{
    if (L)
        mReference = ReferenceValue(L, index);
}

LUAFunction::LUAFunction(const String& name) : LUAFunction()
{
    SetFunctionName(name);
}

// The other constructors delegate to the default one, so each object is linked once, before it
// takes a reference; the destructor undoes it.
void LUAFunction::Link()
{
    mpPrevFunction = sLastFunction;
    if (sLastFunction)
        sLastFunction->mpNextFunction = this;
    else
        sFirstFunction = this;
    sLastFunction = this;
    ++sFunctionCount;
}

LUAFunction::~LUAFunction()
{
    if (mpPrevFunction)
        mpPrevFunction->mpNextFunction = mpNextFunction;
    else
        sFirstFunction = mpNextFunction;
    if (mpNextFunction)
        mpNextFunction->mpPrevFunction = mpPrevFunction;
    else
        sLastFunction = mpPrevFunction;
    --sFunctionCount;
}

// Each luaL_ref gives a number of its own, so one function held twice may have references 5 and 9.
// Differing numbers therefore say nothing yet, and the two registry values are compared
// themselves, without metamethods.
bool LUAFunction::SameFunction(const LUAFunction& other) const
{
    if (mReference == other.mReference)
        return true;
    lua_State* L = ScriptManager::GetState();
    if (!L)
        return false;
    PushRegistry(L, mReference);
    PushRegistry(L, other.mReference);
    const bool equal = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return equal;
}

bool LUAFunction::IsEqual(const FunctionBase* other) const
{
    const LUAFunction* o = dynamic_cast<const LUAFunction*>(other);
    // A key callback also passes the first cast, so it is ruled out here; its own IsEqual rejects
    // plain functions, which keeps the comparison the same from both sides.
    if (!o || dynamic_cast<const LUAPropertyKeyCallback*>(other))
        return false;
    return SameFunction(*o);
}

// No fixed type: Call receives the description along with the value.
MetaClassDescription* LUAFunction::GetArgumentDescription(int32_t) const
{
    return nullptr;
}

void LUAFunction::Call(void* value, MetaClassDescription* description)
{
    lua_State* L = ScriptManager::GetState();
    if (mReference == -1 || !L)
        return;
    PushRegistry(L, mReference);
    // The function's absolute position is taken before the argument goes above it, since
    // CallFunction is given that position and not a count.
    const int function = lua_gettop(L);
    ScriptManager::PushValue(L, value, description);
    ScriptManager::CallFunction(L, function);
}

void LUAFunction::SetFunction(lua_State* L, int index)
{
    if (L)
        mReference = ReferenceValue(L, index);
}

void LUAFunction::SetFunctionName(const String& name)
{
    // Named with its class to bypass the virtual call: a key callback's own Release may delete the
    // object in the middle of this method. It runs before the name is checked, so an empty or
    // unknown name leaves no function.
    LUAFunction::Release();
    lua_State* L = ScriptManager::GetState();
    if (name.empty() || !L)
        return;
    lua_getglobal(L, name.c_str());
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    mReference = luaL_ref(L, LUA_REGISTRYINDEX);
}

void LUAFunction::Release()
{
    if (mReference != -1)
    {
        // Without a state there is no registry slot to give back, and the number is simply
        // forgotten.
        if (lua_State* L = ScriptManager::GetState())
            luaL_unref(L, LUA_REGISTRYINDEX, mReference);
    }
    mReference = -1;
}

void LUAFunction::ReleaseAll()
{
    // A key callback's release deletes it, so step on before releasing.
    LUAFunction* f = sFirstFunction;
    while (f)
    {
        LUAFunction* next = f->mpNextFunction;
        f->Release();
        f = next;
    }
}

int32_t LUAFunction::GetLiveCount()
{
    return sFunctionCount;
}

void ReleaseAllLUAFunctions()
{
    LUAFunction::ReleaseAll();
}

// ---- LUAPropertyKeyCallback ----

LUAPropertyKeyCallback::LUAPropertyKeyCallback(lua_State* L, int index, const Symbol& key, MetaClassDescription* keyType)
    : LUAFunction(L, index), mKey(key), mpKeyType(keyType)
{
}

LUAPropertyKeyCallback::~LUAPropertyKeyCallback()
{
    UnlinkBound();
    mpSet = nullptr;
}

void LUAPropertyKeyCallback::UnlinkBound()
{
    // An unbound callback has null links, just like the only entry of the list; without this test,
    // unlinking it would empty the list for the others.
    if (!mbBound)
        return;
    if (mpPrevBound)
        mpPrevBound->mpNextBound = mpNextBound;
    else
        sFirstBound = mpNextBound;
    if (mpNextBound)
        mpNextBound->mpPrevBound = mpPrevBound;
    else
        sLastBound = mpPrevBound;
    mpPrevBound = mpNextBound = nullptr;
    mbBound = false;
}

bool LUAPropertyKeyCallback::IsEqual(const FunctionBase* other) const
{
    const LUAPropertyKeyCallback* o = dynamic_cast<const LUAPropertyKeyCallback*>(other);
    // By now Release has set the reference to -1, so two emptied callbacks with the same key and
    // set would count as the same function. Identity decides while either is releasing.
    if (o && (o->mbReleasing || mbReleasing))
        return o == this;
    if (!o || o->mKey != mKey || o->mpSet != mpSet)
        return false;
    return SameFunction(*o);
}

MetaClassDescription* LUAPropertyKeyCallback::GetArgumentDescription(int32_t) const
{
    return mpKeyType;
}

// The arguments passed in are ignored: the script gets the key and the value read from the set
// under that key at the time of the call.
void LUAPropertyKeyCallback::Call(void*, MetaClassDescription*)
{
    lua_State* L = ScriptManager::GetState();
    if (mReference == -1 || !L)
        return;
    PushRegistry(L, mReference);
    const int function = lua_gettop(L);
    ScriptManager::PushSymbol(L, mKey);
    ScriptManager::PushPropertyValue(L, mpSet, mKey, true);
    ScriptManager::CallFunction(L, function);
}

void LUAPropertyKeyCallback::Release()
{
    // The script reference goes first, while the object surely exists; a callback without a set
    // stops after this and stays alive.
    LUAFunction::Release();
    PropertySet* pSet = mpSet;
    if (!pSet)
        return;
    mbReleasing = true;
    // Found, this callback is deleted by the set: nothing of it may be touched afterwards.
    if (!pSet->RemoveKeyCallback(mKey, this))
        mbReleasing = false;
}

void LUAPropertyKeyCallback::BindPropertySet(PropertySet* pSet)
{
    // Leaves the list before joining again, so binding twice does not enter it twice. A null set
    // just leaves it unbound.
    UnlinkBound();
    mpSet = pSet;
    if (!pSet)
        return;
    pSet->SetFlag(PropertySet::ePropertyFlag_HasScriptCallbacks, true);
    mpPrevBound = sLastBound;
    if (sLastBound)
        sLastBound->mpNextBound = this;
    else
        sFirstBound = this;
    sLastBound = this;
    mbBound = true;
}

void LUAPropertyKeyCallback::UnbindScriptKeyCallbacks(PropertySet* pSet)
{
    if (!pSet)
        return;
    pSet->SetFlag(PropertySet::ePropertyFlag_HasScriptCallbacks, false);
    LUAPropertyKeyCallback* p = sFirstBound;
    while (p)
    {
        // Read before UnlinkBound, which clears the links of the entry.
        LUAPropertyKeyCallback* next = p->mpNextBound;
        if (p->mpSet == pSet)
        {
            // The callback lives on, but its later Release no longer reaches for the set.
            p->mpSet = nullptr;
            p->UnlinkBound();
        }
        p = next;
    }
}

// ---- LuaReference ----

namespace {

// Counts and free list in one array. A used slot holds its count; entry 0 holds the negated first
// free slot, and each free slot the negated next one, 0 ending the chain. From [0,1,1,1], dropping
// slot 2 gives [-2,1,0,1], then dropping slot 3 gives [-3,1,0,-2]; the next TakeSlot answers 3 and
// restores [-2,1,0,1].
std::vector<int32_t> sSlots;
bool sbSlotsReady = false;
int sReferenceTable = LUA_NOREF;

void EnsureSlots()
{
    if (sbSlotsReady)
        return;
    sSlots.clear();
    // The head takes index 0, so the first slot handed out is 1 and 0 can mean no reference.
    sSlots.push_back(0);
    sbSlotsReady = true;
}

} // namespace

int32_t LuaReference::TakeSlot()
{
    EnsureSlots();
    const int32_t head = sSlots[0];
    if (head != 0)
    {
        const int32_t slot = -head;
        sSlots[0] = sSlots[size_t(slot)];
        sSlots[size_t(slot)] = 1;
        return slot;
    }
    sSlots.push_back(1);
    return int32_t(sSlots.size() - 1);
}

void LuaReference::AddRef(int32_t slot)
{
    if (slot > 0 && size_t(slot) < sSlots.size())
        ++sSlots[size_t(slot)];
}

void LuaReference::DropRef(int32_t slot)
{
    if (slot <= 0 || size_t(slot) >= sSlots.size())
        return;
    if (--sSlots[size_t(slot)] > 0)
        return;
    sSlots[size_t(slot)] = sSlots[0];
    sSlots[0] = -slot;
    lua_State* L = ScriptManager::GetState();
    if (L && sReferenceTable != LUA_NOREF)
    {
        // The value is cleared from the table with its last count, or the collector could not take
        // it and the slot's next user would inherit it.
        lua_rawgeti(L, LUA_REGISTRYINDEX, sReferenceTable);
        lua_pushnil(L);
        lua_rawseti(L, -2, slot);
        lua_pop(L, 1);
    }
}

LuaReference::LuaReference(lua_State* L, int index)
{
    if (!L || lua_isnoneornil(L, index) || sReferenceTable == LUA_NOREF)
        return;
    // Pushing the reference table shifts relative positions: -1 would then name the table instead
    // of the value.
    index = lua_absindex(L, index);
    mSlot = TakeSlot();
    lua_checkstack(L, 2);
    lua_rawgeti(L, LUA_REGISTRYINDEX, sReferenceTable);
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, mSlot);
    lua_pop(L, 1);
}

LuaReference LuaReference::FromFunctionOrName(lua_State* L, int index)
{
    if (!L)
        return LuaReference();
    index = lua_absindex(L, index);
    if (lua_isfunction(L, index))
        return LuaReference(L, index);
    if (!lua_isstring(L, index))
        return LuaReference();
    // lua_isstring also accepts numbers, and lua_tostring converts them in place, so a copy is
    // converted and the argument keeps its type. The copy must stay on the stack until the global
    // is looked up, as it keeps the name's text alive.
    lua_pushvalue(L, index);
    const char* name = lua_tostring(L, -1);
    lua_getglobal(L, name);
    lua_remove(L, -2);
    if (lua_isfunction(L, -1))
        return LuaReference(L, -1);
    return LuaReference();
}

LuaReference::LuaReference(const LuaReference& other) : mSlot(other.mSlot)
{
    AddRef(mSlot);
}

LuaReference& LuaReference::operator=(const LuaReference& other)
{
    // Covers self-assignment too: dropping the only count first would free the slot that is about
    // to be taken.
    if (mSlot == other.mSlot)
        return *this;
    DropRef(mSlot);
    mSlot = other.mSlot;
    AddRef(mSlot);
    return *this;
}

LuaReference::~LuaReference()
{
    DropRef(mSlot);
}

void LuaReference::Reset()
{
    DropRef(mSlot);
    mSlot = 0;
}

// Pushes exactly one value in every case, so callers can pop one without checking.
void LuaReference::Push(lua_State* L) const
{
    if (mSlot == 0 || sReferenceTable == LUA_NOREF)
    {
        lua_pushnil(L);
        return;
    }
    lua_checkstack(L, 2);
    lua_rawgeti(L, LUA_REGISTRYINDEX, sReferenceTable);
    lua_rawgeti(L, -1, mSlot);
    lua_remove(L, -2);
}

bool LuaReference::IsNil(lua_State* L) const
{
    if (mSlot == 0)
        return true;
    Push(L);
    const bool nil = lua_isnil(L, -1);
    lua_pop(L, 1);
    return nil;
}

// The slots survive, but the new table starts empty: a slot taken earlier reads as nil through it.
void LuaReference::CreateReferenceTable(lua_State* L)
{
    EnsureSlots();
    lua_createtable(L, int(sSlots.size()), 0);
    sReferenceTable = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Only the table goes. Until another is created, Push gives nil and new references stay empty,
// while counts are still kept for existing ones.
void LuaReference::ReleaseReferenceTable(lua_State* L)
{
    if (L && sReferenceTable != LUA_NOREF)
        luaL_unref(L, LUA_REGISTRYINDEX, sReferenceTable);
    sReferenceTable = LUA_NOREF;
}

void LuaReference::ClearReferenceSlots()
{
    sSlots.clear();
    sbSlotsReady = false;
}

const std::vector<int32_t>& LuaReference::GetSlotCounts()
{
    EnsureSlots();
    return sSlots;
}

// ---- queued calls ----

namespace {

CriticalSection sQueueLock;
std::vector<QueuedScriptCall*>* spQueue = nullptr;

// Call with sQueueLock held, since the creation on first use has no guard of its own.
std::vector<QueuedScriptCall*>& Queue()
{
    if (!spQueue)
        spQueue = new std::vector<QueuedScriptCall*>();
    return *spQueue;
}

} // namespace

QueuedScriptCall::QueuedScriptCall(const String& name) : mName(name)
{
}

QueuedScriptCall::~QueuedScriptCall()
{
    for (Argument& a : mArguments)
    {
        // The value was constructed in raw heap memory, so it is destroyed through its type before
        // the memory is freed.
        a.mpType->Destroy(a.mpValue);
        Heap::Free(a.mpValue);
    }
}

bool QueuedScriptCall::AddArgument(const void* value, MetaClassDescription* type)
{
    if (!value || !type)
        return false;
    // A type of size 0 still gets one byte, so a null answer means only that memory ran out.
    void* copy = Heap::Allocate(type->mClassSize ? type->mClassSize : 1, 16);
    if (!copy)
        return false;
    type->CopyConstruct(copy, value);
    mArguments.push_back({copy, type});
    return true;
}

void PostScriptCall(QueuedScriptCall* pCall)
{
    if (!pCall)
        return;
    ScopedCriticalSection lock(sQueueLock);
    Queue().push_back(pCall);
}

void RunQueuedScriptCalls(lua_State* L)
{
    // Held for the whole run, so a post from another thread waits until the last call is done.
    ScopedCriticalSection lock(sQueueLock);
    std::vector<QueuedScriptCall*>& queue = Queue();
    // Calls posted by the calls themselves wait for the next frame.
    std::vector<QueuedScriptCall*> calls;
    // The batch is detached from the queue, so a call that posts another does not change the
    // vector being walked.
    calls.swap(queue);
    for (QueuedScriptCall* pCall : calls)
    {
        if (L && !pCall->mName.empty())
        {
            int index = 0;
            if (ScriptManager::PushGlobalFunction(L, pCall->mName, index) &&
                lua_checkstack(L, static_cast<int>(pCall->mArguments.size()) + 1))
            {
                for (const QueuedScriptCall::Argument& a : pCall->mArguments)
                    ScriptManager::PushValue(L, a.mpValue, a.mpType);
                if (pCall->mbOnMainState)
                    ScriptManager::PCallAt(L, index);
                else
                    ScriptManager::CallFunction(L, index);
            }
            // Cuts the stack back to below the function, whether the call ran or its arguments did
            // not fit, so nothing piles up from one call to the next.
            lua_settop(L, index - 1);
        }
        // Reached also for calls that were skipped for lack of a state or a name: they are
        // dropped, not retried.
        delete pCall;
    }
}

void DiscardQueuedScriptCalls()
{
    ScopedCriticalSection lock(sQueueLock);
    for (QueuedScriptCall* pCall : Queue())
        delete pCall;
    Queue().clear();
}

int32_t GetQueuedScriptCallCount()
{
    ScopedCriticalSection lock(sQueueLock);
    return int32_t(Queue().size());
}
