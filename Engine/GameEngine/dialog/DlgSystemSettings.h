#pragma once
// The dialog system settings ("dialog_system_settings.dss"): two maps of property groups from
// which the user and production sets of dialog objects inherit, chosen by object category.
#include <cstdint>
#include <vector>

#include "core/String.h"
#include "core/UID.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"

class PropertySet;

class DlgObjectPropsMap : public UID::Generator
{
public:
    // Categories of a group besides node and child type ids.
    enum : int32_t
    {
        eCat_All = 1000,
        eCat_AllNodes = 1001,
        eCat_AllChildren = 1002,
        eCat_Folders = 1003,
    };

    class GroupDefinition : public UID::Owner
    {
    public:
        GroupDefinition() { miUniqueID = -1; }
        GroupDefinition(const GroupDefinition& other) = default;
        GroupDefinition& operator=(const GroupDefinition& other) = default;
        virtual MetaClassDescription* GetMetaClassDescription() const;
        virtual void* GetMetaObjectPointer() { return this; }
        // Orders by the name Symbols of the groups' property sets.
        bool operator<(const GroupDefinition& other) const;

        int32_t mGroupCat = eCat_All;
        int32_t mVer = 2;
        Handle<PropertySet> mhProps;
    };

    DlgObjectPropsMap() = default;
    DlgObjectPropsMap(const DlgObjectPropsMap& other);
    DlgObjectPropsMap& operator=(const DlgObjectPropsMap& other);
    virtual ~DlgObjectPropsMap() { ClearGroups(); }
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() { return this; }

    GroupDefinition* AddGroup();
    void ClearGroups();
    int32_t GetGroupCount() const { return static_cast<int32_t>(mGroups.size()); }
    GroupDefinition* GetGroup(int32_t index) const { return mGroups[size_t(index)]; }

    bool CollectForNode(int32_t nodeType, std::vector<Handle<PropertySet>>& out) const;
    bool CollectForChild(int32_t childType, std::vector<Handle<PropertySet>>& out) const;
    bool CollectForFolder(std::vector<Handle<PropertySet>>& out) const;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

private:
    bool Collect(int32_t catA, int32_t catB, int32_t catC, std::vector<Handle<PropertySet>>& out) const;
    std::vector<GroupDefinition*> mGroups;
};

class DlgSystemSettings
{
public:
    // Both maps empty, then one choice-presentation group for all children when the handle table
    // knows "module_dlg_choice_presentation.prop".
    DlgSystemSettings();

    static Handle<DlgSystemSettings> GetHandle();
    static const String& GetResourceName();
    DlgObjectPropsMap* SelectMap(int32_t kind);

    DlgObjectPropsMap mPropsMapUser;
    DlgObjectPropsMap mPropsMapProduction;
};

// The settings object to collect groups from: the handle's object after any pending load, or
// null. Tests install their own.
DlgSystemSettings* GetDlgSystemSettings();

META_DESCRIBED(DlgObjectPropsMap);
META_DESCRIBED(DlgObjectPropsMap::GroupDefinition);
META_DESCRIBED(DlgSystemSettings);
