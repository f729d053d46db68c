#pragma once
// A palette class: one named acting style of a character, its palettes sorted into palette
// groups, one of which is the default. A style guide owns its classes; a class owns its
// palettes and groups and issues their UIDs. The runtime that plays classes on agents is in
// chore/PaletteClassRuntime.h.
#include <cstdint>

#include "chore/ActingOverridablePropOwner.h"
#include "chore/ActingPalette.h"
#include "core/String.h"
#include "core/UID.h"
#include "meta/DCArray.h"
#include "meta/EnumBase.h"
#include "meta/List.h"
#include "meta/MetaFwd.h"
#include "meta/SmallEngineTypes.h"
#include "meta/ValueTypes.h"
#include "scene/AnimOrChore.h"

class PlaybackController;
class PropertySet;
class StyleGuide;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

class ActingPaletteGroup : public UID::Owner
{
public:
    struct EnumIdleTransition : EnumBase
    {
        enum : int32_t { transitionLinear = 1, transitionEaseInOut = 2, transitionUnused = 3 };
        int32_t mVal = transitionLinear;
    };

    struct ActingPaletteTransition
    {
        AnimOrChore mTransitionIn;
        String mTransition;
        float mCenterOffset = 0.0f;
        float mPreDelay = 0.2f;
        float mPostDelay = 0.2f;
        float mFadeTime = 0.4f;
    };

    ActingPaletteGroup() = default;
    ActingPaletteGroup(const ActingPaletteGroup& other) = default;
    ActingPaletteGroup& operator=(const ActingPaletteGroup& other) = default;
    ~ActingPaletteGroup() override = default;
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() { return this; }

    // The change-over time: the group's own override when 0 or more (defaulted false), else
    // the preference "Style Idle Transition Time" (0.5 when missing; defaulted true).
    float GetIdleTransitionTime(bool& defaulted) const;

    String mName = "New Palette Group";
    AnimOrChore mIdle;
    AnimOrChore mTalkingIdle;
    AnimOrChore mMumbleMouth;
    float mWeight = 1.0f;
    float mIdleTransitionTimeOverride = -1.0f;
    EnumIdleTransition mIdleTransitionKind;
    List<ActingPaletteTransition> mTransitions;
    AnimOrChore mTransitionIn;
    AnimOrChore mTransitionOut;
    float mRandomAutoMin = 0.0f;
    float mRandomAutoMax = 0.0f;
};
META_DESCRIBED(ActingPaletteGroup);
META_DESCRIBED(ActingPaletteGroup::EnumIdleTransition);
META_DESCRIBED(ActingPaletteGroup::ActingPaletteTransition);
inline void PtrAdjustRefCount(ActingPaletteGroup*, int) {}
META_DESCRIBED(Ptr<ActingPaletteGroup>);

class ActingPaletteClass : public UID::Generator, public UID::Owner, public ActingOverridablePropOwner
{
public:
    class PaletteClassStatus;
    class PaletteClassMonitor;

    ActingPaletteClass();
    // Deep copies: the copy owns new palettes and groups with the same UIDs.
    ActingPaletteClass(const ActingPaletteClass& other);
    ActingPaletteClass& operator=(const ActingPaletteClass& other);
    ~ActingPaletteClass() override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() override { return this; }

    ActingPaletteGroup* GetDefaultGroup() const;
    ActingPaletteGroup* FindGroup(int32_t uid) const;
    ActingPaletteGroup* FindGroupByName(const String& name) const;
    ActingPaletteGroup* FindPaletteGroup(const String& name) const { return FindGroupByName(name); }

    ActingPalette* NewPalette();
    void RemovePalette(int32_t uid);
    ActingPaletteGroup* AddGroup(const String& name);
    ActingPaletteGroup* NewGroup(const String& name);
    ActingPaletteGroup* AddDefaultGroup();
    void CopyInto(ActingPaletteClass& target, UID::Generator& guideGenerator, const Handle<PropertySet>& hParentProps) const;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    // The runtime (chore/PaletteClassRuntime.h): requests per style slot 1 to 4 and agent.
    // groupUID -1 is the class's default group; a null class or an empty idle stops the slot.
    // Both answer false when the slot already plays what is asked.
    static bool PlayPaletteClass(int32_t slot, const String& agentName, const Handle<StyleGuide>& styleGuide,
                                 ActingPaletteClass* pPaletteClass, bool flag, int32_t groupUID, int32_t dialogID);
    static bool PlayIdle(int32_t slot, const String& agentName, const AnimOrChore& idle, bool flag, int32_t dialogID);
    static bool GetCurrentStatus(int32_t slot, const String& agentName, PaletteClassStatus*& out);
    static void StopAllForDialog(int32_t dialogID);
    static void ClearAllStatuses();
    static void PurgeFinishedStatuses();
    static float ComputeTransitionTime(const ActingPaletteGroup* pPrevious, const ActingPaletteGroup* pNext);
    static void CreateIdleController(int32_t priority, const String& agentName, Ptr<PlaybackController>& out,
                                     const AnimOrChore& idle, const Handle<StyleGuide>& lockHandle, float fadeTime,
                                     bool easeInOut);
    static void ClearStyleKeys(PropertySet* pAgentProps);

    String mName = "please enter class name";
    DCArray<Ptr<ActingPalette>> mPalettePtrs;
    DCArray<Ptr<ActingPaletteGroup>> mPaletteGroupPtrs;
    DCArray<String> mAlternateNames;
    int32_t mDefaultPaletteGroupID = -1;
    Flags mFlags;
    bool mInstantChange = false;

private:
    void DeleteGroups();
    void DeletePalettes();
    void CopyContentsFrom(const ActingPaletteClass& other);
};
META_DESCRIBED(ActingPaletteClass);
inline void PtrAdjustRefCount(ActingPaletteClass*, int) {}
META_DESCRIBED(Ptr<ActingPaletteClass>);

// Drops every running status of the class (in all slots); the runtime defines it.
void DeletePaletteClassStatuses(ActingPaletteClass* pClass);

// ASCII case-insensitive equality of two texts.
bool ActingNamesEqual(const String& a, const String& b);
