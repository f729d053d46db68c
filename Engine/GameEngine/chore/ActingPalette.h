#pragma once
// An acting palette: a named set of gestures (acting resources, each an animation or a chore)
// with the timing rules of when and how often they play. Palettes belong to a palette class,
// which owns them; each level's overridable acting properties chain resource -> palette -> class.
#include <cstdint>

#include "chore/ActingOverridablePropOwner.h"
#include "core/String.h"
#include "core/TRange.h"
#include "core/UID.h"
#include "meta/DCArray.h"
#include "meta/EnumBase.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "scene/AnimOrChore.h"

class ActingResource : public ActingOverridablePropOwner
{
public:
    // Bit 0 of the run-time flags: played in the current cycle of random choice.
    static constexpr uint32_t kPlayed = 0x1;

    ActingResource() = default;
    explicit ActingResource(const Handle<PropertySet>& hParent) : ActingOverridablePropOwner(hParent) {}
    ActingResource(const ActingResource& other) = default;
    ~ActingResource() override = default;
    MetaClassDescription* GetMetaClassDescription() const override;

    void CopyInto(ActingResource& destination, const Handle<PropertySet>& hNewParent) const;

    AnimOrChore mResource;
    uint32_t mRuntimeFlags = 0;
};
META_DESCRIBED(ActingResource);
// Palettes own their resources.
inline void PtrAdjustRefCount(ActingResource*, int) {}
META_DESCRIBED(Ptr<ActingResource>);

class ActingPalette : public ActingOverridablePropOwner, public UID::Owner
{
public:
    struct EnumActiveDuring : EnumBase
    {
        enum : int32_t { always = 1, talking = 2, listening = 3 };
        int32_t mVal = talking;
    };
    struct EnumEndRelativeTo : EnumBase
    {
        enum : int32_t { beginning = 1, end = 2, transition = 3 };
        int32_t mVal = beginning;
    };
    struct EnumEndOffsetRelativeTo : EnumBase
    {
        enum : int32_t { langres = 1, mood = 2, both = 3 };
        int32_t mVal = langres;
    };

    ActingPalette();
    explicit ActingPalette(int32_t groupUID);
    ActingPalette(const ActingPalette&) = delete;
    ActingPalette& operator=(const ActingPalette&) = delete;
    ~ActingPalette() override;
    MetaClassDescription* GetMetaClassDescription() const override;

    void SetDefaults();
    void SetDefaultFirstActionDelay(int32_t activeDuring);
    ActingResource* AddResource(const Symbol& name, MetaClassDescription* pType);
    void RemoveResource(const Symbol& name);
    void RemoveAllResources();
    ActingResource* FindResource(const Symbol& name) const;
    bool HasResource(const Symbol& name) const { return FindResource(name) != nullptr; }
    bool AnyResourceLoaded() const;
    // A random index among the resources not yet played in this cycle; -1 when there are none.
    int32_t ChooseResource();
    ActingResource* MarkResourceUsed(int32_t index);
    void ResetResourceUsage();
    void CopyInto(ActingPalette& destination, UID::Generator& generator, const Handle<PropertySet>& hNewParent) const;
    int32_t GetLastChosen() const { return mLastChosen; }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    TRange<float> mTimeBetweenActions;
    String mName;
    TRange<float> mFirstActionDelayRange;
    TRange<float> mSpilloutBufPreRange;
    TRange<float> mSpilloutBufPostRange;
    TRange<float> mLatestStartOffsetRange;
    EnumEndRelativeTo mFirstActionEndRel;
    EnumEndOffsetRelativeTo mEndOffsetRel;
    EnumEndOffsetRelativeTo mLatestStartOffsetRel;
    EnumActiveDuring mActiveDuring;
    DCArray<Ptr<ActingResource>> mResourcePtrs;
    int32_t mGroupMembershipUID = -1;
    Flags mFlags;
    int32_t mOverrunAllowed = 1;
    // Construction leaves it open; ours starts like mOverrunAllowed.
    int32_t mMoodOverrunAllowed = 1;
    int32_t mDisableAct = 0;
    int32_t mJunket = 1;

private:
    int32_t mLastChosen = -1;
};
META_DESCRIBED(ActingPalette);
META_DESCRIBED(ActingPalette::EnumActiveDuring);
META_DESCRIBED(ActingPalette::EnumEndRelativeTo);
META_DESCRIBED(ActingPalette::EnumEndOffsetRelativeTo);
inline void PtrAdjustRefCount(ActingPalette*, int) {}
META_DESCRIBED(Ptr<ActingPalette>);

// The message of a dependency that failed to load.
void ReportFailedDependants(const char* name);
// The same message for a failed object, shown only when its type's object-name operation gives a name.
void ReportFailedDependantsIfNamed(void* pObj, MetaClassDescription* pDesc);
