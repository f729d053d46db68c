/*
 * Ties property sets to object categories in heap-allocated groups and gathers the handles whose
 * category fits a node, child or folder. DlgSystemSettings holds two such maps and is reached
 * through a resource handle, so its constructor gives the defaults and a load replaces them.
 * Loading and saving both go through the map's own serializer, which rebuilds the group list each
 * time, so a group pointer taken earlier doesn't survive either.
 */
#include "dialog/DlgSystemSettings.h"

#include <algorithm>
#include <set>

#include "dialog/DlgObjects.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// A group record holds at least its three integers.
bool DlgCountFitsGroups(MetaStream& stream, int32_t count)
{
    return DlgCountFits(stream, count, 12);
}
} // namespace

// ---- Group definitions ----

MetaClassDescription* DlgObjectPropsMap::GroupDefinition::GetMetaClassDescription() const
{
    // The leading :: is needed: inside the class the plain name finds this member function, which
    // hides the global template.
    return ::GetMetaClassDescription<DlgObjectPropsMap::GroupDefinition>();
}

// Only the name's CRC counts, so a std::set treats two groups with the same property set as equal
// even when their categories differ.
bool DlgObjectPropsMap::GroupDefinition::operator<(const GroupDefinition& other) const
{
    return mhProps.GetObjectName().GetCRC() < other.mhProps.GetObjectName().GetCRC();
}

// ---- Group maps ----

DlgObjectPropsMap::DlgObjectPropsMap(const DlgObjectPropsMap& other) : UID::Generator(other)
{
    // Each map deletes its own groups, so a copy needs new objects; sharing the pointers would
    // delete them twice. The copies keep their unique ids, and the copied base carries the id
    // counter on.
    for (GroupDefinition* pGroup : other.mGroups)
        mGroups.push_back(new GroupDefinition(*pGroup));
}

DlgObjectPropsMap& DlgObjectPropsMap::operator=(const DlgObjectPropsMap& other)
{
    // Without this test, ClearGroups would delete the very groups about to be copied.
    if (this == &other)
        return *this;
    ClearGroups();
    // Has to follow ClearGroups, which resets the id generator and would wipe a counter copied
    // earlier.
    miNextUniqueID = other.miNextUniqueID;
    for (GroupDefinition* pGroup : other.mGroups)
        mGroups.push_back(new GroupDefinition(*pGroup));
    return *this;
}

MetaClassDescription* DlgObjectPropsMap::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgObjectPropsMap>();
}

// The map keeps ownership of the returned group; the caller fills in the category and property
// set, and must not delete it.
DlgObjectPropsMap::GroupDefinition* DlgObjectPropsMap::AddGroup()
{
    auto* pGroup = new GroupDefinition();
    pGroup->miUniqueID = GetNextID(true);
    // Grows by at least ten slots and otherwise doubles: capacity 0 becomes 10, then 20, then 40.
    if (mGroups.size() == mGroups.capacity())
        mGroups.reserve(mGroups.capacity() + std::max<size_t>(10, mGroups.capacity()));
    mGroups.push_back(pGroup);
    return pGroup;
}

void DlgObjectPropsMap::ClearGroups()
{
    for (GroupDefinition* pGroup : mGroups)
        delete pGroup;
    mGroups.clear();
    Reset();
}

// Appends to out without clearing it, in group order, so calls can be chained to build one list.
// The result tells whether this call added a handle, not whether out holds one.
bool DlgObjectPropsMap::Collect(int32_t catA, int32_t catB, int32_t catC, std::vector<Handle<PropertySet>>& out) const
{
    bool any = false;
    for (GroupDefinition* pGroup : mGroups)
    {
        const int32_t cat = pGroup->mGroupCat;
        // One test per group, so a group is added once even if two of the wanted categories are
        // equal. For node type 3, groups of category 1000, 1001 and 3 match.
        if (cat == catA || cat == catB || cat == catC)
        {
            out.push_back(pGroup->mhProps);
            any = true;
        }
    }
    return any;
}

bool DlgObjectPropsMap::CollectForNode(int32_t nodeType, std::vector<Handle<PropertySet>>& out) const
{
    return Collect(eCat_All, eCat_AllNodes, nodeType, out);
}

bool DlgObjectPropsMap::CollectForChild(int32_t childType, std::vector<Handle<PropertySet>>& out) const
{
    return Collect(eCat_All, eCat_AllChildren, childType, out);
}

bool DlgObjectPropsMap::CollectForFolder(std::vector<Handle<PropertySet>>& out) const
{
    // Folders have no type ids of their own, so the folder category also fills the third slot.
    return Collect(eCat_All, eCat_Folders, eCat_Folders, out);
}

int32_t DlgObjectPropsMap::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pMap = static_cast<DlgObjectPropsMap*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    if (stream.IsRead())
        pMap->ClearGroups();
    if (stream.IsWrite())
    {
        // Written in the order of the property-set names; two groups naming one set keep the
        // first, so the count always matches the groups written.
        std::set<GroupDefinition> sorted;
        // Value copies go into the set, since ClearGroups below deletes the originals. Saving
        // therefore also reorders the map in memory and drops its duplicates.
        for (GroupDefinition* pGroup : pMap->mGroups)
            sorted.insert(*pGroup);
        // ClearGroups resets the counter; restoring it keeps groups added after a save from
        // reusing ids.
        const int32_t nextID = pMap->miNextUniqueID;
        pMap->ClearGroups();
        pMap->miNextUniqueID = nextID;
        for (const GroupDefinition& group : sorted)
            pMap->mGroups.push_back(new GroupDefinition(group));
    }
    int32_t count = pMap->GetGroupCount();
    stream.SerializeInt(&count);
    // Checked before the first allocation, so a count the stream can't hold fails with the map
    // still empty.
    if (stream.IsRead() && !DlgCountFitsGroups(stream, count))
        return eMetaOp_Fail;
    MetaClassDescription* pGroupDesc = ::GetMetaClassDescription<GroupDefinition>();
    bool ok = true;
    for (int32_t i = 0; i < count; ++i)
    {
        GroupDefinition* pGroup = nullptr;
        if (stream.IsRead())
        {
            pGroup = new GroupDefinition();
            // Added before its fields are read, so the map owns the group and frees it even when
            // the record fails.
            pMap->mGroups.push_back(pGroup);
        }
        else
        {
            pGroup = pMap->mGroups[size_t(i)];
        }
        if (Meta::PerformSerialize(pGroup, pGroupDesc, nullptr, stream) != eMetaOp_Succeed)
        {
            ok = false;
            // Reading ends at the first bad record and keeps the groups so far, the failed one
            // included; writing goes on to the remaining groups and reports the failure at the
            // end.
            if (stream.IsRead())
                break;
        }
        // The constructor sets -1, so a group still holding it after the read has no id yet.
        if (stream.IsRead() && pGroup->miUniqueID == -1)
            pGroup->miUniqueID = pMap->GetNextID(true);
    }
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

// ---- Settings ----

namespace
{
const String& SettingsName()
{
    static const String sName("dialog_system_settings.dss");
    return sName;
}
} // namespace

DlgSystemSettings::DlgSystemSettings()
{
    static const Symbol kPresentation("module_dlg_choice_presentation.prop");
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    // Without a handle table, or when the table doesn't know the set, the user map stays empty
    // rather than holding a handle to a missing resource.
    if (pTable && pTable->Contains(ResourceAddress(kPresentation, eResourceScheme_Locator)))
    {
        DlgObjectPropsMap::GroupDefinition* pGroup = mPropsMapUser.AddGroup();
        pGroup->mGroupCat = DlgObjectPropsMap::eCat_AllChildren;
        pGroup->mhProps = Handle<PropertySet>(kPresentation);
    }
}

const String& DlgSystemSettings::GetResourceName()
{
    return SettingsName();
}

Handle<DlgSystemSettings> DlgSystemSettings::GetHandle()
{
    // The text is remembered, so a report names the file.
    return Handle<DlgSystemSettings>(ResourceAddressRegistry::NameSymbol(SettingsName().c_str()));
}

// 1 selects the user map and 2 the production map; other kinds give null, which callers have to
// expect.
DlgObjectPropsMap* DlgSystemSettings::SelectMap(int32_t kind)
{
    if (kind == 1)
        return &mPropsMapUser;
    if (kind == 2)
        return &mPropsMapProduction;
    return nullptr;
}

DlgSystemSettings* GetDlgSystemSettings()
{
    if (!HandleObjectInfoTable::Get())
        return nullptr;
    Handle<DlgSystemSettings> hSettings = DlgSystemSettings::GetHandle();
    return hSettings.IsEmpty() ? nullptr : hSettings.GetObject();
}

META_DESCRIBE(DlgObjectPropsMap::GroupDefinition)
{
    b.Name("DlgObjectPropsMap::GroupDefinition");
    b.Flags(TypeFlag_0x8);
    b.Base<UID::Owner>();
    b.Member("mGroupCat", &DlgObjectPropsMap::GroupDefinition::mGroupCat, MemberFlag_0x20);
    b.Member("mVer", &DlgObjectPropsMap::GroupDefinition::mVer, MemberFlag_0x20);
    b.Member("mhProps", &DlgObjectPropsMap::GroupDefinition::mhProps, MemberFlag_0x20);
    b.Operation(eMetaOp4, [](void*, MetaClassDescription*, MetaMemberDescription*, void*) -> int32_t { return eMetaOp_Succeed; });
}

// No members are described because the groups sit behind pointers; the custom operation alone
// carries the map's contents.
META_DESCRIBE(DlgObjectPropsMap)
{
    b.Name("DlgObjectPropsMap");
    b.Operation(eMetaOpSerialize, &DlgObjectPropsMap::MetaOperation_Serialize);
}

META_DESCRIBE(DlgSystemSettings)
{
    b.Name("DlgSystemSettings");
    b.Extension("dss");
    b.Member("mPropsMapUser", &DlgSystemSettings::mPropsMapUser);
    b.Member("mPropsMapProduction", &DlgSystemSettings::mPropsMapProduction);
}
