#include "resources/RuntimePropertySet.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"

namespace {

// Names of every runtime set made so far, in name order, each with the record its name found
// at the last collection (null: not looked up since); a name whose set is gone is dropped when
// collected. A sorted array: saves walk it whole, new names are rare.
using NameList = std::vector<std::pair<Symbol, HandleObjectInfo*>>;
NameList& Names()
{
    static auto* sNames = new NameList(); // process-wide, used during exit
    return *sNames;
}

void RememberName(const Symbol& name)
{
    NameList& names = Names();
    auto at = std::lower_bound(names.begin(), names.end(), name,
                               [](const std::pair<Symbol, HandleObjectInfo*>& entry, const Symbol& key) {
                                   return entry.first < key;
                               });
    if (at == names.end() || name < at->first)
        names.emplace(at, name, nullptr);
}

// The table state the remembered records belong to.
struct RememberedRecords
{
    const HandleObjectInfoTable* mpTable = nullptr;
    uint64_t mRecordsChanged = ~uint64_t(0);
};
RememberedRecords sRemembered;

} // namespace

void CollectRuntimePropertySets(std::vector<HandleBase>& out)
{
    ObjectCache* pCache = ObjectCache::Get();
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pCache || !pTable)
        return;
    MetaClassDescription* pType = GetMetaClassDescription<PropertySet>();
    // A save walks every name: the records found last time serve while no record has left a
    // table or changed its name since, which is when a lookup could answer otherwise.
    const uint64_t changed = HandleObjectInfoTable::GetRecordsChanged();
    const bool remembered = sRemembered.mpTable == pTable && sRemembered.mRecordsChanged == changed;
    NameList& names = Names();
    out.reserve(out.size() + names.size());
    size_t kept = 0;
    for (size_t i = 0; i < names.size(); ++i)
    {
        HandleObjectInfo* pInfo = remembered ? names[i].second : nullptr;
        if (!pInfo)
        {
            HandleBase found = pCache->FindHandle(ResourceAddress(names[i].first, eResourceScheme_KrCache));
            pInfo = found.GetHandleObjectInfo();
        }
        if (!pInfo)
            continue; // its set is gone: the name is dropped
        names[kept] = names[i];
        names[kept++].second = pInfo;
        if (!pInfo->IsLoaded() || pInfo->GetType() != pType)
            continue;
        const PropertySet* pSet = static_cast<const PropertySet*>(pInfo->GetObjectPointer());
        if (pSet && pSet->HasFlag(PropertySet::ePropertyFlag_Runtime))
            out.push_back(HandleBase(pInfo));
    }
    names.resize(kept);
    sRemembered.mpTable = pTable;
    sRemembered.mRecordsChanged = HandleObjectInfoTable::GetRecordsChanged();
}

Handle<PropertySet> GetOrCreateRuntimePropertySet(const Symbol& name)
{
    ObjectCache* pCache = ObjectCache::Get();
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pCache || !pTable || name.IsEmpty())
        return Handle<PropertySet>();
    RememberName(name);
    ResourceAddress address(name, eResourceScheme_KrCache);
    Handle<PropertySet> found = pCache->FindHandle(address);
    // A name the cache holds for a resource of another type names no set: taking its entry over would destroy that
    // resource under its users, or leave the entry typed for an object it no longer holds.
    MetaClassDescription* pFoundType = found.IsEmpty() ? nullptr : found.GetTypeDescription();
    if (pFoundType && pFoundType != GetMetaClassDescription<PropertySet>())
        return Handle<PropertySet>();
    if (!found.IsEmpty() && pFoundType == GetMetaClassDescription<PropertySet>() &&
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
