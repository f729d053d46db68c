// Idle slot defaults stored in the user preferences, changed in place by scripts.
#include "core/Console.h"
#include "lua.hpp"
#include "meta/IdleSlotDefaults.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script_api/IdleSlotLookup.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiState.h"
#include "script_api/ScriptObjectArgs.h"

using namespace ScriptArgs;

namespace IdleSlotLookup
{
// Looks at the set's own key first, then goes depth first through the parents in list order; the
// first value found wins. The result points into the owning set, so writing through it changes the
// stored value, possibly in a parent that other sets share.
IdleSlotDefaults* FindKeyValue(PropertySet* pSet, const Symbol& key, bool searchParents)
{
    if (!pSet)
        return nullptr;
    MetaClassDescription* pWanted = GetMetaClassDescription<IdleSlotDefaults>();
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    pSet->GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_Own);
    if (pKey && pOwner == pSet)
    {
        MetaClassDescription* pType = pKey->mValue.GetType();
        // Two different types still match when both carry TypeFlag_0x200; otherwise the cast below
        // needs the exact type.
        if (pType == pWanted || (pType && pType->HasFlag(TypeFlag_0x200) && pWanted->HasFlag(TypeFlag_0x200)))
            return static_cast<IdleSlotDefaults*>(const_cast<void*>(pKey->mValue.GetValue()));
        // Ends the search for this set only. If this set was reached as a parent, the caller's
        // loop still tries the next parent in its list.
        return nullptr;
    }
    if (!searchParents)
        return nullptr;
    for (const PropertySet::ParentInfo& parent : pSet->GetParentList())
    {
        // A parent that yields no object is passed on as null, which the check at the top answers
        // with null, so the loop moves on.
        PropertySet* pParent = static_cast<PropertySet*>(ScriptObjectArgs::UseHandleObject(parent.mhParent.GetHandleObjectInfo()));
        if (IdleSlotDefaults* pFound = FindKeyValue(pParent, key, true))
            return pFound;
    }
    return nullptr;
}
} // namespace IdleSlotLookup

namespace {

// A GetPrefs service, when installed, decides alone: even if it returns an empty handle, the
// engine's own preferences are not tried.
PropertySet* Prefs()
{
    Handle<PropertySet> prefs;
    if (auto getPrefs = ScriptApiState::Services().GetPrefs)
        prefs = getPrefs();
    else if (Handle<PropertySet>* pPrefs = GameEngine::GetPrefs())
        prefs = *pPrefs;
    return static_cast<PropertySet*>(ScriptObjectArgs::UseHandleObject(prefs.GetHandleObjectInfo()));
}

int IdleGetSlotDefaults(lua_State* L)
{
    String keyText = Str(L, 1);
    lua_settop(L, 0);
    // Parents are searched too, so defaults that the preferences inherit are found as well.
    IdleSlotDefaults* pValue = IdleSlotLookup::FindKeyValue(Prefs(), Symbol(keyText), true);
    if (pValue)
    {
        ScriptManager::PushValue(L, pValue, GetMetaClassDescription<IdleSlotDefaults>());
        return 1;
    }
    ConsolePrintf("No idle slot defaults under \"%s\"\n", keyText.c_str());
    lua_pushnil(L);
    return 1;
}

// Turns argument 1 into slot defaults, or null. It reads the Lua stack, so the setters call it
// before clearing the stack, and they skip the write when it returns null.
IdleSlotDefaults* SlotDefaults(lua_State* L)
{
    Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, 1, false, "idle slot defaults");
    if (!object)
        return nullptr;
    MetaClassDescription* pWanted = GetMetaClassDescription<IdleSlotDefaults>();
    HandleObjectInfo* pInfo = object->IsHandleObject() ? object->GetHandleObjectInfo() : nullptr;
    // The conditional covers both kinds of script object: one that stands for a handle is judged
    // by the type in its info, and a missing info counts as wrong; any other is judged by its own
    // type. This must come before the casts below, which check nothing.
    if (object->IsHandleObject() ? !pInfo || pInfo->GetType() != pWanted : object->GetType() != pWanted)
    {
        ScriptManager::WrongArgument(L, 1, "idle slot defaults");
        return nullptr;
    }
    if (pInfo)
        return static_cast<IdleSlotDefaults*>(ScriptObjectArgs::UseHandleObject(pInfo));
    return static_cast<IdleSlotDefaults*>(object->GetObject());
}

// Returns the address of the member inside p, so a write changes the slot defaults themselves.
// Null p and an unknown word both give null, which leaves the callers a single check; case does
// not matter.
IdleTransitionSettings* Transition(IdleSlotDefaults* p, const String& which)
{
    if (!p)
        return nullptr;
    if (which.EqualsNoCase("in"))
        return &p->mTransitionInDefault;
    if (which.EqualsNoCase("transition"))
        return &p->mTransitionDefault;
    if (which.EqualsNoCase("out"))
        return &p->mTransitionOutDefault;
    return nullptr;
}

int IdleSetSlotDefaultsBasePriority(lua_State* L)
{
    IdleSlotDefaults* p = SlotDefaults(L);
    int32_t priority = Int(L, 2);
    lua_settop(L, 0);
    if (p)
        p->mBasePriority = priority;
    return 0;
}

int IdleSetSlotDefaultsFriendlyName(lua_State* L)
{
    IdleSlotDefaults* p = SlotDefaults(L);
    String name = Str(L, 2);
    lua_settop(L, 0);
    if (p)
        p->mSlotFriendlyName = Symbol(name);
    return 0;
}

// Arguments are (defaults, which, style). For example, "OUT" and "Linear" set mTransitionStyle of
// mTransitionOutDefault to 3. A style word other than the three below leaves the stored style as
// it was.
int IdleSetSlotDefaultsTransitionStyle(lua_State* L)
{
    IdleSlotDefaults* p = SlotDefaults(L);
    String which = Str(L, 2);
    String style = Str(L, 3);
    lua_settop(L, 0);
    IdleTransitionSettings* pTransition = Transition(p, which);
    if (!pTransition)
        return 0;
    if (style.EqualsNoCase("ease"))
        pTransition->mTransitionStyle = 4;
    else if (style.EqualsNoCase("immediate"))
        pTransition->mTransitionStyle = 2;
    else if (style.EqualsNoCase("linear"))
        pTransition->mTransitionStyle = 3;
    return 0;
}

// Takes the same words for the transition as the style setter; an unknown one changes nothing.
int IdleSetSlotDefaultsTransitionTime(lua_State* L)
{
    IdleSlotDefaults* p = SlotDefaults(L);
    String which = Str(L, 2);
    float seconds = Number(L, 3);
    lua_settop(L, 0);
    if (IdleTransitionSettings* pTransition = Transition(p, which))
        pTransition->mTransitionTime = seconds;
    return 0;
}

const ScriptFunctionRegistration kIdleFunctions[] = {
    {"IdleGetSlotDefaults", IdleGetSlotDefaults},
    {"IdleSetSlotDefaultsBasePriority", IdleSetSlotDefaultsBasePriority},
    {"IdleSetSlotDefaultsFriendlyName", IdleSetSlotDefaultsFriendlyName},
    {"IdleSetSlotDefaultsTransitionStyle", IdleSetSlotDefaultsTransitionStyle},
    {"IdleSetSlotDefaultsTransitionTime", IdleSetSlotDefaultsTransitionTime},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiIdleList, nullptr, kIdleFunctions);
