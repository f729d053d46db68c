#include "resources/RuntimePropertySet.h"

#include <set>

#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"

namespace {

// Names of every runtime set made so far; a name whose set is gone is dropped when collected.
std::set<Symbol>& Names()
{
    static std::set<Symbol>* sNames = new std::set<Symbol>(); // process-wide, used during exit
    return *sNames;
}

} // namespace

void CollectRuntimePropertySets(std::vector<HandleBase>& out)
{
    ObjectCache* pCache = ObjectCache::Get();
    if (!pCache || !HandleObjectInfoTable::Get())
        return;
    MetaClassDescription* pType = GetMetaClassDescription<PropertySet>();
    std::set<Symbol>& names = Names();
    for (auto it = names.begin(); it != names.end();)
    {
        HandleBase handle = pCache->FindHandle(ResourceAddress(*it, eResourceScheme_KrCache));
        HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
        if (!pInfo)
        {
            it = names.erase(it);
            continue;
        }
        ++it;
        if (!pInfo->IsLoaded() || pInfo->GetType() != pType)
            continue;
        const PropertySet* pSet = static_cast<const PropertySet*>(pInfo->GetObjectPointer());
        if (pSet && pSet->HasFlag(PropertySet::ePropertyFlag_Runtime))
            out.push_back(handle);
    }
}

Handle<PropertySet> GetOrCreateRuntimePropertySet(const Symbol& name)
{
    ObjectCache* pCache = ObjectCache::Get();
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pCache || !pTable || name.IsEmpty())
        return Handle<PropertySet>();
    Names().insert(name);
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
