#pragma once
// An animation ("anm"): a named, timed bundle of animated values sharing one length. Values
// read in the typed-block format live in one block the animation owns, and their key data in a
// second; older formats give heap objects. An animation never plays by itself: players add its
// values to an agent's mixers under a playback controller.
#include <cstdint>

#include "animation/AnimationValueInterface.h"
#include "core/Ptr.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "resources/ToolProps.h"

class HandleObjectInfo;

// Values belong to their animation (or to whatever receives a clone), never to a counted
// pointer; the hooks count nothing.
inline void PtrAdjustRefCount(AnimationValueInterfaceBase*, int) {}

enum AnimationValueOwnershipFlags : uint32_t
{
    eAnimValue_OwnedByReceiver = 1u << 14,
    eAnimValue_NotOwnedByAnimation = 1u << 17,
    eAnimValue_FileFlag19 = 1u << 19,
    eAnimValue_FileFlag20 = 1u << 20,
    eAnimValue_NamesAgents = 1u << 22,
};

// The value flags only the engine sets: who owns the value and the mixers' sort mark. Flags
// read from a file never carry them.
inline constexpr uint32_t kEngineValueFlags =
    eAnimValue_OwnedByReceiver | uint32_t(eAnimValue_NeedsSort) | eAnimValue_NotOwnedByAnimation;

// Value kinds (the top byte of a value's flags).
enum AnimationValueKind : int32_t
{
    eAnimKind_BoneTransform = 3,
    eAnimKind_Mover = 4,
    eAnimKind_Property = 5,
    eAnimKind_SkeletonPose = 8,
    eAnimKind_RootNode = 9,
};

class Animation
{
public:
    Animation() = default;
    // Takes the source's values (the source is left empty).
    Animation(const Animation& source);
    Animation& operator=(const Animation&) = delete;
    virtual ~Animation();
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() const { return const_cast<Animation*>(this); }

    void TakeValuesFrom(Animation& source);
    void ClearValues();
    void RemoveValue(Ptr<AnimationValueInterfaceBase>& value);
    // The first value (array order) of that value type (null: any), kind (0: any), carrying
    // every bit of the mask and of that name.
    Ptr<AnimationValueInterfaceBase> FindValue(const Symbol& name, MetaClassDescription* pValueType, int32_t kind,
                                               uint32_t requiredFlags) const;
    HandleObjectInfo* GetRegisteredHolder() const { return mpHolder; }
    // Appends a value the animation then owns (heap objects of its type).
    bool AddValue(AnimationValueInterfaceBase* pValue);
    // The value's storage lies inside the typed block.
    bool IsInValueBlock(const AnimationValueInterfaceBase* pValue) const;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_GetLength(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SetName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // Operation 3: adds the values to a chore agent instance. Its receiver lives in the chore
    // area, which defines and installs it.
    static int32_t MetaOperation_AddToChoreInst(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                void* pUserData);

    Flags mFlags;
    int32_t mVersion = 0;
    Symbol mName;
    float mLength = 0.0f;
    float mAdditiveMask = 0.0f;
    DCArray<Ptr<AnimationValueInterfaceBase>> mValues;
    void* mValueBlock = nullptr;
    int32_t mValueBlockSize = 0;
    void* mExtraBlock = nullptr;
    HandleObjectInfo* mpHolder = nullptr;
    ToolProps mToolProps;

private:
    int32_t ReadValues(MetaStream& stream);
    int32_t WriteValues(MetaStream& stream);
    void DestroyValue(AnimationValueInterfaceBase* pValue);
};

inline void PtrAdjustRefCount(Animation*, int) {}

class PropertySet;
// The animation module's default file "module_animation.prop": it has no keys.
void RegisterAnimationModule(PropertySet& set);

META_DESCRIBED(Ptr<AnimationValueInterfaceBase>);
META_DESCRIBED(Animation);
