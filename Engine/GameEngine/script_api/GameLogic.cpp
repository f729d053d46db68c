/*
 * Keeps one process-wide handle to a property set and changes either which set it names or what
 * that set holds. Start-up finds or makes a runtime set by name, stores it in the handle and then
 * gives it the default set as parent. Clearing and changing the parent go through the handle at
 * the time of the call, so once an agent's properties have replaced the set, they act on those
 * properties. No function here takes a lock.
 */
#include "script_api/GameLogic.h"

#include "core/NeverDestroyed.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"

Handle<PropertySet>& GetGameLogicHandle()
{
    // NeverDestroyed keeps the handle's destructor from running at exit, so letting go of the set
    // is left to ShutdownGameLogic.
    static NeverDestroyed<Handle<PropertySet>> sHandle;
    return *sHandle;
}

Handle<PropertySet> GetOrCreateRuntimePropertySet(const Symbol& name)
{
    ObjectCache* pCache = ObjectCache::Get();
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pCache || !pTable || name.IsEmpty())
        return Handle<PropertySet>();
    ResourceAddress address(name, eResourceScheme_KrCache);
    Handle<PropertySet> found = pCache->FindHandle(address);
    // A cached entry counts only if it has the right type and its object is there; otherwise a new
    // set is made under the same address.
    if (!found.IsEmpty() && found.GetTypeDescription() == GetMetaClassDescription<PropertySet>() &&
        found.GetObject())
        return found;
    MetaClassDescription* pType = GetMetaClassDescription<PropertySet>();
    PropertySet* pSet = static_cast<PropertySet*>(pType->New());
    if (!pSet)
        return Handle<PropertySet>();
    pSet->SetFlag(PropertySet::ePropertyFlag_Runtime, true);
    pSet->mChangeFlags |= PropertySet::eChange_RuntimeDirty;
    Handle<PropertySet> handle = pTable->AddRuntimeObject(pType, pSet, true, address);
    // When registration yields another object, the new set is deleted and the caller receives the
    // handle to that other object.
    if (handle.GetHandleObjectInfo() == nullptr || handle.GetObject() != pSet)
    {
        // Registration failed or found another object: this set belongs to nobody.
        if (handle.GetObject() != pSet)
            pType->Delete(pSet);
        return handle;
    }
    // The link back to the info can only be made now, since the info comes from the registration.
    pSet->SetHandleObjectInfo(handle.GetHandleObjectInfo());
    return handle;
}

void InitGameLogic(const Handle<PropertySet>& defaultGameLogic)
{
    // The handle must be filled first, because SetGameLogicParent reaches the set through it.
    GetGameLogicHandle() = GetOrCreateRuntimePropertySet(Symbol("runtime_game_logic.prop"));
    SetGameLogicParent(defaultGameLogic);
}

void ClearGameLogicSet()
{
    PropertySet* pSet = GetPropertySetOf(GetGameLogicHandle());
    if (!pSet)
        return;
    pSet->ClearParents(0);
    pSet->ClearKeys(false);
}

void SetGameLogicParent(const Handle<PropertySet>& parent)
{
    PropertySet* pSet = GetPropertySetOf(GetGameLogicHandle());
    // Leaving here keeps the keys, so setting the same parent twice does not wipe values written
    // in between. An empty parent does not leave here: it clears the set and adds nothing.
    if (pSet && !parent.IsEmpty() && pSet->HasParent(parent, true))
        return;
    ClearGameLogicSet();
    if (pSet && !parent.IsEmpty() && GetPropertySetOf(parent))
        pSet->AddParent(parent, true);
}

void SetGameLogicAgent(const Handle<PropertySet>& agentProps)
{
    GetGameLogicHandle() = agentProps;
}

void SetGameLogicChangedCallback(const String&) {}

void ShutdownGameLogic()
{
    GetGameLogicHandle().Clear();
}
