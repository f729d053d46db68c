/*
 * Turns a slot kind into its preference key and looks that key up in the engine's preferences and
 * their parents.
 */
#include "platform/IdleSlotPrefs.h"

#include <cstdio>

#include "meta/IdleSlotDefaults.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"

IdleSlotDefaults* GetIdleSlotDefaults(uint32_t kind)
{
    char key[48];
    if (kind == 1)
        std::snprintf(key, sizeof(key), "Idle Defaults: Background Slot");
    else if (kind >= 2 && kind <= 11)
        std::snprintf(key, sizeof(key), "Idle Defaults: Idle Slot %u", kind - 1);
    else
        return nullptr;
    PropertySet* prefs = GameEngine::GetPrefsSet();
    if (!prefs)
        return nullptr;
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    prefs->GetKeyInfo(Symbol(key), &pKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
    if (!pKey || pKey->mValue.GetType() != GetMetaClassDescription<IdleSlotDefaults>())
        return nullptr;
    // Points at the value held by the preferences, not at a copy, so writing through it changes
    // the preference itself.
    return static_cast<IdleSlotDefaults*>(const_cast<void*>(pKey->mValue.GetValue()));
}
