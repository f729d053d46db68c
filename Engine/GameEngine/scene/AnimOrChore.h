#pragma once
// A setting that names either one animation or a whole chore: two handles of which at most one
// is used, with a flag telling whether the value holds a lock on what it names. Animations and
// chores belong to areas above this one, so their types are found by name ("Animation",
// "Chore") and their handles are held as plain handles.
#include "core/String.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "streams/ResourceAddress.h"

class AnimOrChore
{
public:
    AnimOrChore() = default;
    AnimOrChore(const AnimOrChore& other);
    AnimOrChore& operator=(const AnimOrChore& other);
    ~AnimOrChore();

    void Clear();
    void Lock();
    bool IsLocked() const { return mbLocked; }
    void SetAnimation(const HandleBase& animation);
    void SetChore(const HandleBase& chore);
    Symbol GetName() const;
    ResourceAddress GetAddress() const;
    bool EnsureLoaded() const;
    bool IsUnavailable() const { return !EnsureLoaded(); }
    void* GetObject() const;
    const HandleBase& GetActiveHandle() const;
    float GetLength() const;
    MetaClassDescription* GetResourceType() const;
    void SetFromName(const ResourceAddress& address, MetaClassDescription* pType);
    void FromString(const String& text);
    bool Operation54(float argument) const;

    // The types, found by name; null until their areas have described them.
    static MetaClassDescription* GetAnimationType();
    static MetaClassDescription* GetChoreType();
    // The animation and chore areas (or tests) name their types here; null falls back to the
    // lookup by name.
    static void SetTypes(MetaClassDescription* pAnimation, MetaClassDescription* pChore);
    // Lengths of animations and chores come from their areas.
    using LengthQuery = float (*)(void* pObject, MetaClassDescription* pType);
    static void SetLengthQuery(LengthQuery query);

    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    HandleBase mhAnim;
    HandleBase mhChore;

private:
    void Unlock();
    bool mbLocked = false;
};

META_DESCRIBED(AnimOrChore);

// The default object name of every type that gives none: "R3 Object", answering 0.
int32_t ObjectToStringDefault(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
// Loads what a handle's object depends on; reports "\"%s\": Failed to load all dependant
// resources.\n" and answers 0 when that fails.
int32_t LoadDependentResources(const HandleBase& handle, MetaClassDescription* pHandleType);
// Installs the defaults of script lock, script unlock and object name.
void InstallSceneDefaultOperations();
