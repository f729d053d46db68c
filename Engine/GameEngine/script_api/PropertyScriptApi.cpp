// Script functions over property sets: keys, parents ("globals"), flags, and script functions
// called when keys change.
#include <set>

#include "core/Console.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script_api/ScriptApiArgs.h"
#include "streams/ResourceAddressRegistry.h"

using namespace ScriptArgs;

namespace {

// The set of an argument, loaded on demand; null for a missing set.
PropertySet* SetAt(lua_State* L, int index, Handle<PropertySet>* pHandle = nullptr)
{
    // The handle is only a reference by name. The set itself may still be waiting to load, so the
    // load is forced before GetObject is asked; a null result then means a missing set to every
    // caller here.
    Handle<PropertySet> handle = ScriptManager::ToPropertySetHandle(L, index);
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (!pInfo)
        return nullptr;
    pInfo->EnsureIsLoadedIfPending();
    PropertySet* pSet = static_cast<PropertySet*>(handle.GetObject());
    // The out handle is written only on success. Callers pass a fresh handle and later test
    // IsEmpty on it, so a missing set and a missing argument end the same way.
    if (pSet && pHandle)
        *pHandle = handle;
    return pSet;
}

// Pushes exactly one value, a handle or nil, so a caller can return 1 or store the result in a
// table without checking what happened.
void PushSetHandle(lua_State* L, Handle<PropertySet> handle)
{
    if (handle.IsEmpty() || !handle.GetObject())
    {
        lua_pushnil(L);
        return;
    }
    ScriptManager::PushValue(L, &handle, GetMetaClassDescription<Handle<PropertySet>>());
}

// Names the set (or the argument that named none) and the key.
void ReportScriptError(lua_State* L, PropertySet* pSet, const Symbol* pKey = nullptr)
{
    // Without a set, the text comes from argument 1 on the stack, so such a call has to run before
    // lua_settop clears the arguments, as PushKeys and PropertyGetGlobals do. PropertyMakeLocal
    // passes its set and reports after the clear.
    HandleObjectInfo* pInfo = pSet ? pSet->GetHandle().GetHandleObjectInfo() : nullptr;
    const String setText = pInfo ? pInfo->GetNameText() : ScriptManager::ToStringAny(L, 1);
    if (pKey)
        ScriptManager::ReportLine("ScriptError", "%s %s", setText.c_str(), ResourceAddressRegistry::GetNameText(*pKey).c_str());
    else
        ScriptManager::ReportLine("ScriptError", "%s", setText.c_str());
}

// The set whose own key map holds the key's value: the set itself, else the first parent (in
// list order, depth first) that provides it.
PropertySet* ValueSet(PropertySet& set, const Symbol& key)
{
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    // Asks only for lookup through the parents, not for creation, so a query never adds a key. The
    // owner counts only when a key came back with it.
    set.GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
    return pKey ? pOwner : nullptr;
}

// ---- reading keys ----

int PropertyGet(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    // The pattern of most functions here: read every argument first, then clear the stack, so that
    // the result pushed next is the only value on it.
    lua_settop(L, 0);
    if (!pSet)
        lua_pushnil(L);
    else
        ScriptManager::PushPropertyValue(L, pSet, key, false);
    return 1;
}

// The parents are searched unless argument 3 says otherwise. For a key that only a parent holds,
// the answer is true with two arguments and false when argument 3 is false, which is what
// PropertyIsLocal asks. A missing set gives false, not nil.
int PropertyExists(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    const bool parents = lua_gettop(L) >= 3 ? Bool(L, 3) : true;
    lua_settop(L, 0);
    lua_pushboolean(L, pSet && pSet->HasKey(key, parents));
    return 1;
}

int PropertyGetKeyType(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    // The type is handed to the script as its name symbol. Nil covers both a missing set and a key
    // for which the set reports no type.
    MetaClassDescription* pType = pSet ? pSet->GetKeyType(key) : nullptr;
    if (pType)
        ScriptManager::PushSymbol(L, pType->GetSymbol());
    else
        lua_pushnil(L);
    return 1;
}

int PropertyNumKeys(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    // The default here is false, the reverse of PropertyExists: with one argument the parents are
    // left out of the count. PropertyKeys and PropertyGetKeys do include them, so the length of
    // their list can exceed this number.
    const bool parents = lua_gettop(L) >= 2 && Bool(L, 2);
    lua_settop(L, 0);
    if (pSet)
        PushInt(L, pSet->GetKeyCount(parents));
    else
        lua_pushnil(L);
    return 1;
}

// Shared by PropertyKeys and PropertyGetKeys, which differ only in whether a missing set is
// reported; both return nil for it.
int PushKeys(lua_State* L, bool report)
{
    PropertySet* pSet = SetAt(L, 1);
    // Has to come before the clear below, because the report takes the name from argument 1.
    if (!pSet && report)
        ReportScriptError(L, nullptr);
    lua_settop(L, 0);
    if (!pSet)
    {
        lua_pushnil(L);
        return 1;
    }
    // Being a std::set, it holds a key once even when both the set and a parent have it, and the
    // list comes out in the sort order of Symbol, not in the order the keys were added.
    std::set<Symbol> keys;
    pSet->GetKeys(keys, true);
    // The stack was cleared, so the new table sits at index 1, which lua_rawseti below relies on.
    // Each lua_rawseti pops the symbol pushed before it; two keys become entries 1 and 2, and the
    // table alone is left to return.
    lua_newtable(L);
    int index = 1;
    for (const Symbol& key : keys)
    {
        ScriptManager::PushSymbol(L, key);
        lua_rawseti(L, 1, index++);
    }
    return 1;
}

int PropertyKeys(lua_State* L)
{
    return PushKeys(L, true);
}

int PropertyGetKeys(lua_State* L)
{
    return PushKeys(L, false);
}

int PropertyIsLocal(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, pSet && pSet->HasKey(key, false));
    return 1;
}

// Returns the set that supplies the value, which is the set itself when the key is local, and nil
// when neither it nor a parent has the key.
int PropertyGetValuePropertySet(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    PropertySet* pOwner = pSet ? ValueSet(*pSet, key) : nullptr;
    PushSetHandle(L, pOwner ? pOwner->GetHandle() : Handle<PropertySet>());
    return 1;
}

int PropertyGetKeyPropertySet(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    // The key is checked first, parents included, so GetKeyPropertySet is asked only about a key
    // that exists somewhere in reach.
    if (!pSet || !pSet->HasKey(key, true))
    {
        lua_pushnil(L);
        return 1;
    }
    PushSetHandle(L, pSet->GetKeyPropertySet(key));
    return 1;
}

// ---- writing keys ----

int PropertyCreate(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    String typeName = Str(L, 3);
    // Scripts may say "int", while the type is looked up as "int32". The second test below
    // compares symbols instead of text, and so covers any spelling that yields the same symbol.
    if (typeName == "int")
        typeName = "int32";
    Symbol typeSymbol(typeName);
    if (typeSymbol == Symbol("int"))
        typeSymbol = Symbol("int32");
    // Looked up before the set is touched: an unknown type name is reported and creates no key.
    // The report comes even when the set is missing.
    MetaClassDescription* pType = MetaClassDescription::FindBySymbol(typeSymbol);
    if (!pType)
    {
        ScriptManager::ReportLine("ScriptError", "%s", typeName.c_str());
        lua_settop(L, 0);
        return 0;
    }
    if (pSet)
    {
        // An existing key (here or at the end of the set's redirect chain) keeps its value; a
        // value given is stored into it below.
        PropertySet::KeyInfo* pKey = nullptr;
        // GetKeyInfo fills in the owner along with the key. It can be another set than pSet, so
        // SetValue below is given this owner.
        PropertySet* pOwner = nullptr;
        pSet->GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_Create);
        // Only a key without a value gets one of the requested type. Creating "float" over a key
        // that already holds a string leaves that string in place.
        if (pKey && pKey->mValue.IsEmpty())
            pKey->SetValue(pOwner, nullptr, pType);
        if (lua_gettop(L) > 3)
            ScriptManager::SetPropertyFromScript(L, pSet, key, 4);
    }
    lua_settop(L, 0);
    return 0;
}

// Registered for scripts as "PropertySet", a name that is already the class in C++. The stack is
// cleared only at the end, since the value is read from index 3 during the store.
int PropertySetFunction(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    // Without a value the key is left as it is, but the set is still marked.
    if (pSet)
        ScriptManager::SetPropertyFromScript(L, pSet, key, 3);
    lua_settop(L, 0);
    return 0;
}

int PropertyRemove(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    if (pSet)
        pSet->RemoveKey(key);
    return 0;
}

int PropertyClearKeys(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    lua_settop(L, 0);
    if (pSet)
        pSet->ClearKeys(true);
    return 0;
}

// Copies an inherited value into the set itself and returns whether that happened. A key that is
// already local gives false without a report; a key found nowhere gives false with one.
int PropertyMakeLocal(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    bool made = false;
    if (pSet)
    {
        // Comparing the owner with the set tells the three cases apart: null means no value
        // anywhere, another set means an inherited value, and the same set means there is nothing
        // to do.
        PropertySet* pOwner = ValueSet(*pSet, key);
        if (!pOwner)
        {
            ReportScriptError(L, pSet, &key);
        }
        else if (pOwner != pSet)
        {
            made = pSet->MakeKeyLocal(key) != nullptr;
            // The set now holds a value of its own, so it is marked for save games, unless
            // PropertyDontSaveInSaveGames has opted it out before.
            if (made && !pSet->HasFlag(PropertySet::ePropertyFlag_NotInSaveGames))
                pSet->SetFlag(PropertySet::ePropertyFlag_InSaveGames, true);
        }
    }
    lua_pushboolean(L, made);
    return 1;
}

int ImportKeys(lua_State* L, bool withParents)
{
    PropertySet* pTarget = SetAt(L, 1);
    PropertySet* pSource = SetAt(L, 2);
    Handle<PropertySet> filter;
    // An absent or nil argument 3, or one naming a missing set, leaves the filter handle empty.
    if (lua_gettop(L) >= 3 && !lua_isnil(L, 3))
        SetAt(L, 3, &filter);
    lua_settop(L, 0);
    // Nothing is imported unless both sets exist. The one withParents choice fills two parameters,
    // so they cannot be set apart from a script.
    if (pTarget && pSource)
        pTarget->ImportKeyValues(*pSource, withParents, withParents, filter, true);
    return 0;
}

int PropertyImportKeyValues(lua_State* L)
{
    return ImportKeys(L, true);
}

int PropertyImportLocalKeyValues(lua_State* L)
{
    return ImportKeys(L, false);
}

// ---- parents ----

int PropertyAddGlobal(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    Handle<PropertySet> parent;
    SetAt(L, 2, &parent);
    lua_settop(L, 0);
    // A set is not made its own parent, and a parent already reachable at any depth is not added
    // again. If A has parent B and B has parent C, adding C to A changes nothing.
    if (pSet && !parent.IsEmpty() && parent.GetObject() != pSet && !pSet->HasParent(parent, true))
        pSet->AddParent(parent, true);
    return 0;
}

int PropertyMoveGlobalToFront(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    Handle<PropertySet> parent;
    SetAt(L, 2, &parent);
    lua_settop(L, 0);
    // Parents are searched in list order, so the one moved to the front wins over the others when
    // several provide the same key. The set's own values still come first.
    if (pSet && !parent.IsEmpty())
        pSet->MoveParentToFront(parent);
    return 0;
}

int PropertyHasGlobal(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    Handle<PropertySet> parent;
    SetAt(L, 2, &parent);
    const bool recursive = lua_gettop(L) >= 3 ? Bool(L, 3) : true;
    lua_settop(L, 0);
    bool has = false;
    // A set counts as its own global, so asking about the set itself gives true even when it has
    // no parents.
    if (pSet && !parent.IsEmpty())
        has = parent.GetObject() == pSet || pSet->HasParent(parent, recursive);
    lua_pushboolean(L, has);
    return 1;
}

int PropertyGetGlobals(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    // Done while argument 1 is still on the stack. A missing set then returns no value at all,
    // whereas PushKeys returns an explicit nil.
    if (!pSet)
        ReportScriptError(L, nullptr);
    lua_settop(L, 0);
    if (!pSet)
        return 0;
    PropertySet::ParentHandleSet parents;
    pSet->GetParents(parents, false);
    lua_newtable(L);
    int index = 1;
    for (const Handle<PropertySet>& parent : parents)
    {
        PushSetHandle(L, parent);
        lua_rawseti(L, 1, index++);
    }
    return 1;
}

int PropertyRemoveGlobal(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    Handle<PropertySet> parent;
    SetAt(L, 2, &parent);
    const int32_t mode = lua_gettop(L) >= 3 ? Int(L, 3) : -1;
    lua_settop(L, 0);
    if (!pSet || parent.IsEmpty())
        return 0;
    // Script modes are mapped to the kinds of RemoveParent: 1 becomes 0, 2 becomes 1, and anything
    // else becomes 2. A call with two arguments has mode -1 and so gets kind 2, as would mode 0 or
    // 7.
    const int32_t kind = mode == 1 ? 0 : mode == 2 ? 1 : 2;
    pSet->RemoveParent(parent, kind);
    return 0;
}

int PropertyClearGlobals(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    lua_settop(L, 0);
    if (pSet)
        pSet->ClearParents(0);
    return 0;
}

// ---- flags ----

int PropertyDontSaveInSaveGames(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    lua_settop(L, 0);
    if (pSet)
    {
        // The two flags are kept opposite. Clearing the first alone would not last, since
        // PropertyMakeLocal sets it again on a set that lacks the second.
        pSet->SetFlag(PropertySet::ePropertyFlag_InSaveGames, false);
        pSet->SetFlag(PropertySet::ePropertyFlag_NotInSaveGames, true);
    }
    return 0;
}

// Argument 2 is read as a key but not used; the change is announced for the set as a whole.
int PropertySetModified(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    (void)ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    // No key: no key callback is queued; run-time sets (and their run-time children) are
    // marked changed.
    if (pSet)
        pSet->NotifyKeyChange(PropertySet::eChange_KeyChanged, nullptr, nullptr);
    return 0;
}

// A query, not a setter. It answers with the set's handle instead of a boolean, and in a Lua
// condition the handle counts as true and nil as false.
int PropertySetIsRuntime(lua_State* L)
{
    Handle<PropertySet> handle;
    PropertySet* pSet = SetAt(L, 1, &handle);
    lua_settop(L, 0);
    if (pSet && pSet->HasFlag(PropertySet::ePropertyFlag_Runtime))
        PushSetHandle(L, handle);
    else
        lua_pushnil(L);
    return 1;
}

// ---- key callbacks ----

// A callback for the key made from argument 3 (a function name when it is a text or number,
// else the value itself), bound to the set.
LUAPropertyKeyCallback* MakeCallback(lua_State* L, PropertySet& set, const Symbol& key, MetaClassDescription* pType)
{
    // The caller owns the result: AddCallback passes it on to the set or deletes it, while the
    // other users need it only as a probe for comparison and delete it themselves.
    LUAPropertyKeyCallback* pCallback = nullptr;
    if (lua_type(L, 3) == LUA_TSTRING || lua_type(L, 3) == LUA_TNUMBER)
    {
        const String name = Str(L, 3);
        // The constructor takes its function from a stack index, so a nil is pushed to stand there
        // while the callback is known by name only. It is popped again at once, which keeps the
        // arguments in place for callers that loop over several keys.
        lua_pushnil(L);
        pCallback = new LUAPropertyKeyCallback(L, lua_gettop(L), key, pType);
        lua_pop(L, 1);
        if (!name.empty())
            pCallback->SetFunctionName(name);
    }
    else
    {
        // Index 3 is fixed, so every caller has to keep the script's arguments on the stack until
        // the callback is made.
        pCallback = new LUAPropertyKeyCallback(L, 3, key, pType);
    }
    // Done for real callbacks and probes alike, so both are bound to the same set before they are
    // compared.
    pCallback->BindPropertySet(&set);
    return pCallback;
}

// False (and the callback deleted) when an equal one is already attached.
bool AddCallback(lua_State* L, PropertySet& set, const Symbol& key)
{
    LUAPropertyKeyCallback* pCallback = MakeCallback(L, set, key, set.GetKeyType(key));
    // The equality test runs first, so a duplicate is never offered to the set. After a successful
    // add the set holds the pointer, and it must not be deleted here.
    if (set.HasKeyCallback(key, pCallback) || !set.AddKeyCallback(key, pCallback))
    {
        delete pCallback;
        return false;
    }
    return true;
}

bool RemoveCallback(lua_State* L, PropertySet& set, const Symbol& key)
{
    // The attached callback cannot be named by pointer from a script, so an equal one is built to
    // find it. It is made without a type, unlike the one AddCallback attaches, and is deleted
    // whether or not a match was removed.
    LUAPropertyKeyCallback* pProbe = MakeCallback(L, set, key, nullptr);
    const bool removed = set.RemoveKeyCallback(key, pProbe);
    delete pProbe;
    if (!removed)
        ConsoleLogf(0, nullptr, "No such key callback\n");
    return removed;
}

int PropertyAddKeyCallback(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    if (pSet)
        AddCallback(L, *pSet, key);
    lua_settop(L, 0);
    return 0;
}

int PropertyHasKeyCallback(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    bool has = false;
    if (pSet)
    {
        // With no argument 3 there is nothing to build a probe from, so null is passed. An
        // explicit nil still counts as an argument and takes the other branch.
        if (lua_gettop(L) < 3)
        {
            has = pSet->HasKeyCallback(key, nullptr);
        }
        else
        {
            LUAPropertyKeyCallback* pProbe = MakeCallback(L, *pSet, key, nullptr);
            has = pSet->HasKeyCallback(key, pProbe);
            delete pProbe;
        }
    }
    lua_settop(L, 0);
    lua_pushboolean(L, has);
    return 1;
}

int PropertyRemoveKeyCallback(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    if (pSet)
        RemoveCallback(L, *pSet, key);
    lua_settop(L, 0);
    return 0;
}

// The keys of the key-list set (argument 2), or of the set itself.
std::set<Symbol> CallbackKeys(lua_State* L, PropertySet& set)
{
    const bool parents = lua_gettop(L) >= 4 ? Bool(L, 4) : true;
    // Only the names of the keys in the list set are used. A nil, or a list set that is missing,
    // falls back to the keys of the set itself.
    PropertySet* pList = lua_isnil(L, 2) ? nullptr : SetAt(L, 2);
    std::set<Symbol> keys;
    (pList ? *pList : set).GetKeys(keys, parents);
    return keys;
}

int PropertyAddMultiKeyCallback(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    if (pSet)
    {
        // The keys are a separate copy that lives until the loop ends, so attaching callbacks
        // cannot disturb the iteration. Each key gets a callback object of its own, and one that
        // is refused is reported without stopping the rest.
        for (const Symbol& key : CallbackKeys(L, *pSet))
        {
            if (!AddCallback(L, *pSet, key))
                ReportScriptError(L, pSet, &key);
        }
    }
    lua_settop(L, 0);
    return 0;
}

int PropertyRemoveMultiKeyCallback(lua_State* L)
{
    PropertySet* pSet = SetAt(L, 1);
    if (pSet)
    {
        // A key without an equal callback only logs a line in RemoveCallback, and the loop goes
        // on.
        for (const Symbol& key : CallbackKeys(L, *pSet))
            RemoveCallback(L, *pSet, key);
    }
    lua_settop(L, 0);
    return 0;
}

// Scripts use the text on the left, which need not match the C++ name: "PropertySet" runs
// PropertySetFunction.
const ScriptFunctionRegistration kPropertyFunctions[] = {
    {"PropertyGet", &PropertyGet},
    {"PropertyExists", &PropertyExists},
    {"PropertyGetKeyType", &PropertyGetKeyType},
    {"PropertyNumKeys", &PropertyNumKeys},
    {"PropertyKeys", &PropertyKeys},
    {"PropertyGetKeys", &PropertyGetKeys},
    {"PropertyIsLocal", &PropertyIsLocal},
    {"PropertyGetValuePropertySet", &PropertyGetValuePropertySet},
    {"PropertyGetKeyPropertySet", &PropertyGetKeyPropertySet},
    {"PropertyCreate", &PropertyCreate},
    {"PropertySet", &PropertySetFunction},
    {"PropertyRemove", &PropertyRemove},
    {"PropertyClearKeys", &PropertyClearKeys},
    {"PropertyMakeLocal", &PropertyMakeLocal},
    {"PropertyImportKeyValues", &PropertyImportKeyValues},
    {"PropertyImportLocalKeyValues", &PropertyImportLocalKeyValues},
    {"PropertyAddGlobal", &PropertyAddGlobal},
    {"PropertyMoveGlobalToFront", &PropertyMoveGlobalToFront},
    {"PropertyHasGlobal", &PropertyHasGlobal},
    {"PropertyGetGlobals", &PropertyGetGlobals},
    {"PropertyRemoveGlobal", &PropertyRemoveGlobal},
    {"PropertyClearGlobals", &PropertyClearGlobals},
    {"PropertyDontSaveInSaveGames", &PropertyDontSaveInSaveGames},
    {"PropertySetModified", &PropertySetModified},
    {"PropertySetIsRuntime", &PropertySetIsRuntime},
    {"PropertyAddKeyCallback", &PropertyAddKeyCallback},
    {"PropertyHasKeyCallback", &PropertyHasKeyCallback},
    {"PropertyRemoveKeyCallback", &PropertyRemoveKeyCallback},
    {"PropertyAddMultiKeyCallback", &PropertyAddMultiKeyCallback},
    {"PropertyRemoveMultiKeyCallback", &PropertyRemoveMultiKeyCallback},
    {"PropertyClearKeyCallbacks", &DoNothing},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiPropertyList, nullptr, kPropertyFunctions);
