/*
 * Owns a set of palettes and the groups they belong to: creating and finding them, copying the
 * whole class in two ways, and loading, repairing and saving it. Palettes refer to groups by
 * unique ID, and both draw their IDs from the class's own counter, so copying and loading take
 * care over IDs and counter alike. MetaOperation_Serialize ends by mending IDs and memberships
 * that do not resolve; MetaOperation_SerializeFinish then links the palettes to the class's
 * property values. Groups and palettes are freed by explicit deletes here.
 */
#include "chore/ActingPaletteClass.h"

#include <cstdio>

#include "streams/MetaStreamCounts.h"
#include "core/Console.h"
#include "meta/EnumWrapper.inl"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/SmallEngineTypes.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
const MetaEnumValue kIdleTransitionValues[] = {
    {"transitionLinear", 1}, {"transitionEaseInOut", 2}, {"transitionUnused", 3}};

char ActingPaletteClassLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Loads one AnimOrChore's dependants; a failure is not counted, and is shown only under an object name.
void LoadIdleDependants(AnimOrChore& value)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<AnimOrChore>();
    if (Meta::PerformOperation(&value, pDesc, eMetaOpLoadDependentResources, nullptr) == eMetaOp_Fail)
        ReportFailedDependantsIfNamed(&value, pDesc);
}
} // namespace

// Ignores ASCII case, so "Default" equals "default". Only A to Z are folded and folding never
// changes the length, so unequal sizes settle the answer at once.
bool ActingNamesEqual(const String& a, const String& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ActingPaletteClassLowerAscii(a[i]) != ActingPaletteClassLowerAscii(b[i]))
            return false;
    return true;
}

// ---- Groups ----

MetaClassDescription* ActingPaletteGroup::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<ActingPaletteGroup>();
}

// A negative override means none is set. An override of 0 is a real value and returns 0 with
// defaulted false; -1 leads to the preference, or to 0.5 when there is no preference set, with
// defaulted true.
float ActingPaletteGroup::GetIdleTransitionTime(bool& defaulted) const
{
    if (mIdleTransitionTimeOverride >= 0.0f)
    {
        defaulted = false;
        return mIdleTransitionTimeOverride;
    }
    defaulted = true;
    float time = 0.5f;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(Symbol("Style Idle Transition Time"), time, true);
    return time;
}

// ---- Classes ----

ActingPaletteClass::ActingPaletteClass()
{
    // Gives a new class one group from the start, so that NewPalette has a group ID to assign.
    // Reading from a stream has to remove this group again.
    AddDefaultGroup();
}

ActingPaletteClass::ActingPaletteClass(const ActingPaletteClass& other)
    : UID::Generator(other), UID::Owner(other), ActingOverridablePropOwner(other)
{
    CopyContentsFrom(other);
}

ActingPaletteClass& ActingPaletteClass::operator=(const ActingPaletteClass& other)
{
    // Needed because CopyContentsFrom first deletes this object's palettes and groups, which in a
    // self-assignment would be the source.
    if (this == &other)
        return *this;
    miNextUniqueID = other.miNextUniqueID;
    miUniqueID = other.miUniqueID;
    ActingOverridablePropOwner::operator=(other);
    CopyContentsFrom(other);
    return *this;
}

// Rebuilds the contents from another class, with the palettes keeping their IDs. The base parts
// must be copied beforehand, because the new palettes are parented to this object's property
// values. An entry the array does not take is skipped.
void ActingPaletteClass::CopyContentsFrom(const ActingPaletteClass& other)
{
    DeletePalettes();
    DeleteGroups();
    mName = other.mName;
    mAlternateNames = other.mAlternateNames;
    mDefaultPaletteGroupID = other.mDefaultPaletteGroupID;
    mFlags = other.mFlags;
    mInstantChange = other.mInstantChange;
    for (const Ptr<ActingPaletteGroup>& p : other.mPaletteGroupPtrs)
    {
        auto* pGroup = new ActingPaletteGroup(*p);
        if (!mPaletteGroupPtrs.Add(Ptr<ActingPaletteGroup>(pGroup)))
            delete pGroup;
    }
    // ActingPalette::CopyInto draws an ID for its destination. A throwaway generator serves it, so
    // this class's counter does not move, and the drawn ID is then overwritten with the source's.
    UID::Generator unused;
    for (const Ptr<ActingPalette>& p : other.mPalettePtrs)
    {
        auto* pPalette = new ActingPalette(p->mGroupMembershipUID);
        if (!mPalettePtrs.Add(Ptr<ActingPalette>(pPalette)))
        {
            delete pPalette;
            continue;
        }
        pPalette->SetParent(GetOverridableValues());
        p->CopyInto(*pPalette, unused, GetOverridableValues());
        pPalette->miUniqueID = p->miUniqueID;
        // ActingPalette::CopyInto does not carry these three fields over, so they are set here.
        pPalette->mFlags = p->mFlags;
        pPalette->mDisableAct = p->mDisableAct;
        pPalette->mJunket = p->mJunket;
    }
}

ActingPaletteClass::~ActingPaletteClass()
{
    DeletePaletteClassStatuses(this);
    DeletePalettes();
    DeleteGroups();
}

MetaClassDescription* ActingPaletteClass::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<ActingPaletteClass>();
}

void ActingPaletteClass::DeleteGroups()
{
    for (Ptr<ActingPaletteGroup>& p : mPaletteGroupPtrs)
        delete p.Get();
    mPaletteGroupPtrs.Clear();
}

void ActingPaletteClass::DeletePalettes()
{
    for (Ptr<ActingPalette>& p : mPalettePtrs)
        delete p.Get();
    mPalettePtrs.Clear();
}

// Falls back to the first group when the default ID matches none, and gives null for a class
// without groups.
ActingPaletteGroup* ActingPaletteClass::GetDefaultGroup() const
{
    if (ActingPaletteGroup* pGroup = FindGroup(mDefaultPaletteGroupID))
        return pGroup;
    return mPaletteGroupPtrs.GetSize() > 0 ? mPaletteGroupPtrs[0].Get() : nullptr;
}

ActingPaletteGroup* ActingPaletteClass::FindGroup(int32_t uid) const
{
    for (const Ptr<ActingPaletteGroup>& p : mPaletteGroupPtrs)
        if (p && p->miUniqueID == uid)
            return p.Get();
    return nullptr;
}

ActingPaletteGroup* ActingPaletteClass::FindGroupByName(const String& name) const
{
    for (const Ptr<ActingPaletteGroup>& p : mPaletteGroupPtrs)
        if (p && ActingNamesEqual(p->mName, name))
            return p.Get();
    return nullptr;
}

// The new palette joins the default group and takes its parent values from the class. Its ID is
// drawn after the array has accepted it, so a failed add uses none up.
ActingPalette* ActingPaletteClass::NewPalette()
{
    auto* pPalette = new ActingPalette(mDefaultPaletteGroupID);
    if (!mPalettePtrs.Add(Ptr<ActingPalette>(pPalette)))
    {
        delete pPalette;
        return nullptr;
    }
    pPalette->miUniqueID = GetNextID(true);
    pPalette->SetParent(GetOverridableValues());
    return pPalette;
}

// Removes the first palette with this ID and returns at once, as the array has shifted under the
// loop. An unknown ID changes nothing.
void ActingPaletteClass::RemovePalette(int32_t uid)
{
    for (int32_t i = 0; i < mPalettePtrs.GetSize(); ++i)
        if (mPalettePtrs[i] && mPalettePtrs[i]->miUniqueID == uid)
        {
            delete mPalettePtrs[i].Get();
            mPalettePtrs.RemoveElement(i);
            return;
        }
}

ActingPaletteGroup* ActingPaletteClass::AddGroup(const String& name)
{
    auto* pGroup = new ActingPaletteGroup();
    if (!mPaletteGroupPtrs.Add(Ptr<ActingPaletteGroup>(pGroup)))
    {
        delete pGroup;
        return nullptr;
    }
    pGroup->miUniqueID = GetNextID(true);
    pGroup->mWeight = 1.0f;
    pGroup->mName = name;
    return pGroup;
}

ActingPaletteGroup* ActingPaletteClass::NewGroup(const String& name)
{
    if (!name.empty())
        return AddGroup(name);
    // Counts up until a name is free: with "New Group 1" and "new group 2" present the result is
    // "New Group 3", since the search ignores case. The longest possible text is 20 characters,
    // which fits the buffer. A name passed in by the caller is not checked for duplicates.
    for (int32_t n = 1;; ++n)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "New Group %d", n);
        if (!FindGroupByName(String(text)))
            return AddGroup(String(text));
    }
}

ActingPaletteGroup* ActingPaletteClass::AddDefaultGroup()
{
    ActingPaletteGroup* pGroup = AddGroup(String("Default"));
    if (pGroup)
        mDefaultPaletteGroupID = pGroup->miUniqueID;
    return pGroup;
}

// Replaces the target's groups and palettes with copies. The palettes keep the source's IDs, while
// the class itself gets a new one from guideGenerator. The target must not be this object, whose
// lists would be emptied before they were read.
void ActingPaletteClass::CopyInto(ActingPaletteClass& target, UID::Generator& guideGenerator,
                                  const Handle<PropertySet>& hParentProps) const
{
    CopyOverridesTo(target, hParentProps);
    target.DeleteGroups();
    for (const Ptr<ActingPaletteGroup>& p : mPaletteGroupPtrs)
        if (ActingPaletteGroup* pGroup = target.AddGroup(p->mName))
            *pGroup = *p;
    // Set after the groups, because AddGroup draws from the target's counter. The palettes below
    // draw from the copied counter, and each then has its ID replaced by the source's.
    target.miNextUniqueID = miNextUniqueID;
    target.mDefaultPaletteGroupID = mDefaultPaletteGroupID;
    target.mAlternateNames = mAlternateNames;
    target.mName = mName;
    target.DeletePalettes();
    for (const Ptr<ActingPalette>& p : mPalettePtrs)
        if (ActingPalette* pPalette = target.NewPalette())
        {
            p->CopyInto(*pPalette, target, target.GetOverridableValues());
            pPalette->miUniqueID = p->miUniqueID;
        }
    target.miUniqueID = guideGenerator.GetNextID(true);
}

// Stream layout: the described members, the palette count and palettes, then the group count and
// groups. As palettes come before groups, their membership can be checked only once both are in,
// so the repairs stand last.
int32_t ActingPaletteClass::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                    void* pUserData)
{
    auto* pClass = static_cast<ActingPaletteClass*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pClass || !pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    const bool reading = stream.IsRead();
    if (reading)
    {
        // Drops the group made by the constructor, which would otherwise stay beside the loaded
        // ones. The default ID goes to -1 so that it does not go on naming the deleted group if
        // the walk leaves it unset.
        pClass->DeleteGroups();
        pClass->mDefaultPaletteGroupID = -1;
    }
    else
    {
        pClass->mFlags.mFlags |= 1;
    }
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    pClass->mFlags.mFlags |= 1;

    // Palettes.
    int32_t count = pClass->mPalettePtrs.GetSize();
    stream.SerializeInt32(&count);
    MetaClassDescription* pPaletteDesc = ::GetMetaClassDescription<ActingPalette>();
    if (reading)
    {
        if (!MetaStreamCountFits(stream, count))
        {
            ConsoleLogf(0, "Acting", "Palette class \"%s\": %d palettes do not fit the file\n", pClass->mName.c_str(), count);
            return eMetaOp_Fail;
        }
        // NewPalette draws an ID for each palette, which the stream data then replaces. Taking a
        // value here and putting it back after the loop keeps those temporary IDs from running the
        // counter up, however many palettes are loaded.
        const int32_t next = pClass->GetNextID(true);
        for (int32_t i = 0; i < count; ++i)
        {
            ActingPalette* pPalette = pClass->NewPalette();
            if (!pPalette)
                return eMetaOp_OutOfMemory;
            result = Meta::PerformSerialize(pPalette, pPaletteDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
                return result;
        }
        pClass->miNextUniqueID = next;
    }
    else
    {
        for (int32_t i = 0; i < count; ++i)
        {
            result = Meta::PerformSerialize(pClass->mPalettePtrs[i].Get(), pPaletteDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
                return result;
        }
    }

    // Groups.
    count = pClass->mPaletteGroupPtrs.GetSize();
    stream.SerializeInt32(&count);
    MetaClassDescription* pGroupDesc = ::GetMetaClassDescription<ActingPaletteGroup>();
    if (reading)
    {
        if (!MetaStreamCountFits(stream, count))
        {
            ConsoleLogf(0, "Acting", "Palette class \"%s\": %d groups do not fit the file\n", pClass->mName.c_str(), count);
            return eMetaOp_Fail;
        }
        // The counter is held in the same way as for the palettes, because NewGroup draws an ID
        // too.
        const int32_t next = pClass->GetNextID(true);
        for (int32_t i = 0; i < count; ++i)
        {
            ActingPaletteGroup* pGroup = pClass->NewGroup(String());
            if (!pGroup)
                return eMetaOp_OutOfMemory;
            result = Meta::PerformSerialize(pGroup, pGroupDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
                return result;
        }
        pClass->miNextUniqueID = next;
    }
    else
    {
        for (int32_t i = 0; i < count; ++i)
        {
            result = Meta::PerformSerialize(pClass->mPaletteGroupPtrs[i].Get(), pGroupDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
                return result;
        }
    }

    // Repairs.
    bool repaired = false;
    // Each repair builds on the one before: first a group must exist, then IDs above 0, then a
    // default that resolves, and only then can palettes be moved to it. Example: groups 1 and 2
    // with a default of 7 make the default 1, and a palette that names group 7 then moves to group
    // 1.
    if (pClass->mPaletteGroupPtrs.GetSize() == 0)
    {
        pClass->AddDefaultGroup();
        repaired = true;
    }
    for (Ptr<ActingPalette>& p : pClass->mPalettePtrs)
        if (p->miUniqueID <= 0)
        {
            p->miUniqueID = pClass->GetNextID(true);
            repaired = true;
        }
    for (Ptr<ActingPaletteGroup>& p : pClass->mPaletteGroupPtrs)
        if (p->miUniqueID <= 0)
        {
            p->miUniqueID = pClass->GetNextID(true);
            repaired = true;
        }
    if (!pClass->FindGroup(pClass->mDefaultPaletteGroupID))
    {
        pClass->mDefaultPaletteGroupID = pClass->mPaletteGroupPtrs[0]->miUniqueID;
        repaired = true;
    }
    for (Ptr<ActingPalette>& p : pClass->mPalettePtrs)
        if (!pClass->FindGroup(p->mGroupMembershipUID))
        {
            p->mGroupMembershipUID = pClass->mDefaultPaletteGroupID;
            repaired = true;
        }
    // Leaves a mark on the stream that something had to be changed.
    if (repaired)
        stream.SetFlags(eMetaStreamFlag_Converted);
    return eMetaOp_Succeed;
}

// Finishes the class's own part, then each palette, whose own finish step links its resources, and
// afterwards ties that palette to the class. The groups take no part. Results of the palettes are
// dropped; the class's own is returned.
int32_t ActingPaletteClass::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                          void* pUserData)
{
    auto* pClass = static_cast<ActingPaletteClass*>(pObj);
    if (!pClass)
        return eMetaOp_Fail;
    int32_t result = ActingOverridablePropOwner::MetaOperation_SerializeFinish(
        static_cast<ActingOverridablePropOwner*>(pClass), ::GetMetaClassDescription<ActingOverridablePropOwner>(), nullptr,
        pUserData);
    MetaClassDescription* pPaletteDesc = ::GetMetaClassDescription<ActingPalette>();
    for (Ptr<ActingPalette>& p : pClass->mPalettePtrs)
    {
        Meta::PerformSerializeFinish(p.Get(), pPaletteDesc, nullptr, pUserData);
        p->SetParent(pClass->GetOverridableValues());
    }
    return result;
}

// Only the palettes decide the result: a class whose idle or transition gestures fail to load can
// still succeed. Every palette is tried, even after a failure.
int32_t ActingPaletteClass::MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                                 void* pUserData)
{
    auto* pClass = static_cast<ActingPaletteClass*>(pObj);
    if (!pClass)
        return eMetaOp_Fail;
    for (Ptr<ActingPaletteGroup>& p : pClass->mPaletteGroupPtrs)
    {
        LoadIdleDependants(p->mIdle);
        LoadIdleDependants(p->mTransitionIn);
        LoadIdleDependants(p->mTransitionOut);
        for (ActingPaletteGroup::ActingPaletteTransition& t : p->mTransitions)
            LoadIdleDependants(t.mTransitionIn);
    }
    bool all = true;
    MetaClassDescription* pPaletteDesc = ::GetMetaClassDescription<ActingPalette>();
    for (Ptr<ActingPalette>& p : pClass->mPalettePtrs)
    {
        const int32_t result = Meta::PerformOperation(p.Get(), pPaletteDesc, eMetaOpLoadDependentResources, pUserData);
        if (result != eMetaOp_Succeed)
        {
            all = false;
            // The palette has already named its outright failures on the console; this adds a line
            // for the palette itself if it has a name.
            ReportFailedDependantsIfNamed(p.Get(), pPaletteDesc);
        }
    }
    return all ? eMetaOp_Succeed : eMetaOp_Fail;
}

// ---- Descriptions ----

META_DESCRIBE(Ptr<ActingPaletteGroup>)
{
    b.Name("Ptr<ActingPaletteGroup>");
    b.Flags(TypeFlag_NotSerialized);
}

META_DESCRIBE(Ptr<ActingPaletteClass>)
{
    b.Name("Ptr<ActingPaletteClass>");
    b.Flags(TypeFlag_NotSerialized);
}

META_DESCRIBE(ActingPaletteGroup::EnumIdleTransition)
{
    // The 3 must equal the number of rows in kIdleTransitionValues.
    DescribeEnumWrapper(b, "ActingPaletteGroup::EnumIdleTransition", MetaEnumValues{kIdleTransitionValues, 3});
}

META_DESCRIBE(ActingPaletteGroup::ActingPaletteTransition)
{
    using T = ActingPaletteGroup::ActingPaletteTransition;
    b.Name("ActingPaletteGroup::ActingPaletteTransition");
    b.Member("mTransition", &T::mTransition);
    b.Member("mTransitionIn", &T::mTransitionIn);
    b.Member("mCenterOffset", &T::mCenterOffset);
    b.Member("mPreDelay", &T::mPreDelay);
    b.Member("mPostDelay", &T::mPostDelay);
    b.Member("mFadeTime", &T::mFadeTime);
}

META_DESCRIBE(ActingPaletteGroup)
{
    using G = ActingPaletteGroup;
    b.Name("ActingPaletteGroup");
    b.Base<UID::Owner>(MemberFlag_BaseClass);
    b.Member("mName", &G::mName);
    b.Member("mIdle", &G::mIdle);
    b.Member("mTalkingIdle", &G::mTalkingIdle);
    b.Member("mMumbleMouth", &G::mMumbleMouth);
    b.Member("mWeight", &G::mWeight);
    b.Member("mTransitionIn", &G::mTransitionIn);
    b.Member("mTransitionOut", &G::mTransitionOut);
    b.Member("mTransitions", &G::mTransitions);
    b.Member("mIdleTransitionTimeOverride", &G::mIdleTransitionTimeOverride);
    b.Member("mIdleTransitionKind", &G::mIdleTransitionKind);
    b.Member("mRandomAutoMin", &G::mRandomAutoMin);
    b.Member("mRandomAutoMax", &G::mRandomAutoMax);
    RegisterUIDOwnerType(typeid(ActingPaletteGroup), b.Description());
}

META_DESCRIBE(ActingPaletteClass)
{
    using C = ActingPaletteClass;
    b.Name("ActingPaletteClass");
    b.Base<UID::Generator>(MemberFlag_BaseClass);
    b.Base<UID::Owner>(MemberFlag_BaseClass);
    b.Base<ActingOverridablePropOwner>(MemberFlag_BaseClass);
    b.Member("mName", &C::mName);
    // Both arrays stay out of the member walk because MetaOperation_Serialize stores the objects
    // they point to.
    b.Member("mPalettePtrs", &C::mPalettePtrs, MemberFlag_NotSerialized);
    b.Member("mPaletteGroupPtrs", &C::mPaletteGroupPtrs, MemberFlag_NotSerialized);
    b.Member("mAlternateNames", &C::mAlternateNames);
    b.Member("mDefaultPaletteGroupID", &C::mDefaultPaletteGroupID);
    b.Member("mFlags", &C::mFlags);
    b.Member("mInstantChange", &C::mInstantChange);
    b.Operation(eMetaOpLoadDependentResources, &C::MetaOperation_LoadDependentResources);
    b.Operation(eMetaOpSerialize, &C::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &C::MetaOperation_SerializeFinish);
    RegisterUIDOwnerType(typeid(ActingPaletteClass), b.Description());
}
