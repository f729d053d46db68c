/*
 * Keeps the user's conflict choice in one shared property set and clears it when a resource is
 * found that a past answer should not cover.
 */
#include "resources/ConflictChoice.h"

#include "core/NeverDestroyed.h"
#include "resources/PropertySet.h"
#include "resources/ResourceRoots.h"
#include "streams/ResourceConcreteLocation.h"
#include "streams/ResourceLogicalLocation.h"

PropertySet& GetConflictChoiceSet()
{
    static NeverDestroyed<PropertySet> sSet;
    return sSet.Get();
}

bool ResetConflictChoice(const Symbol& name)
{
    PropertySet& choice = GetConflictChoiceSet();
    const Symbol applyToAll("apply conflict to all");
    bool all = false;
    choice.GetKeyValue(applyToAll, all, false);
    Ptr<ResourceLogicalLocation> root = GetRootLocation();
    const bool found = root && root->LocateConcreteLocation(name);
    // An answer applied to all is kept for later conflicts; the return value does not depend on
    // it.
    if (found && !all)
    {
        choice.SetKeyValue(applyToAll, false);
        choice.SetKeyValue(Symbol("conflict action"), int32_t(-1));
    }
    return found;
}
