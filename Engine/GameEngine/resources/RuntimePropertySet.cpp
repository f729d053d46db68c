#include "resources/RuntimePropertySet.h"

#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"

Handle<PropertySet> GetOrCreateRuntimePropertySet(const Symbol& name)
{
    ObjectCache* pCache = ObjectCache::Get();
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pCache || !pTable || name.IsEmpty())
        return Handle<PropertySet>();
    ResourceAddress address(name, eResourceScheme_KrCache);
    Handle<PropertySet> found = pCache->FindHandle(address);
    if (!found.IsEmpty() && found.GetTypeDescription() == GetMetaClassDescription<PropertySet>() &&
        found.GetHandleObjectInfo()->IsLoaded() && found.GetHandleObjectInfo()->GetObjectPointer())
    {
        found.GetHandleObjectInfo()->SetNonPurgeable(true);
        return found;
    }
    MetaClassDescription* pType = GetMetaClassDescription<PropertySet>();
    PropertySet* pSet = static_cast<PropertySet*>(pType->New());
    if (!pSet)
        return Handle<PropertySet>();
    pSet->SetFlag(PropertySet::ePropertyFlag_Runtime, true);
    pSet->mChangeFlags |= PropertySet::eChange_RuntimeDirty;
    Handle<PropertySet> handle = pTable->AddRuntimeObject(pType, pSet, true, address);
    if (handle.GetHandleObjectInfo() == nullptr || handle.GetObject() != pSet)
    {
        // Registration failed or found another object: this set belongs to nobody.
        if (handle.GetObject() != pSet)
            pType->Delete(pSet);
        return handle;
    }
    pSet->SetHandleObjectInfo(handle.GetHandleObjectInfo());
    // Runtime sets stay until the save/load manager finds nothing else refers to them.
    handle.GetHandleObjectInfo()->SetNonPurgeable(true);
    return handle;
}
