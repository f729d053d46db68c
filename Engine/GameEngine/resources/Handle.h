/*
 * Gives handles their counting rules and their typed forms, with the counting written inline.
 * HandleBase owns one reference to its record for as long as its pointer is set. Handle<T>
 * supplies the description of T for lookups and casts the object, and HandleLock<T> pairs each
 * reference with one lock on the same record. The static meta operations of the templates pass the
 * description of T on to the common functions in HandleDetail, and the MetaDescriber
 * specialisations register them for each instantiated type.
 */
#pragma once
// Handles: one pointer to the shared HandleObjectInfo of a resource. A copy is one atomic add;
// the object loads on first access. Handle<T> fixes the type; HandleLock<T> also keeps the object
// in memory while it points at it.
#include <cstdint>

#include "meta/ComputedValue.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "resources/HandleObjectInfo.h"
#include "streams/ResourceAddress.h"

class String;

// Has no virtual members, so a call through HandleBase runs HandleBase's version even on a
// HandleLock. Code that changes a lock through a base pointer has to move the lock count itself.
class HandleBase
{
public:
    HandleBase() = default;
    // Adds a reference of its own, so a caller that already owns one still has to release it.
    explicit HandleBase(HandleObjectInfo* pInfo) { SetHandleObjectInfo(pInfo); }
    HandleBase(const HandleBase& other) { SetHandleObjectInfo(other.mpHandleObjectInfo); }
    HandleBase& operator=(const HandleBase& other)
    {
        SetHandleObjectInfo(other.mpHandleObjectInfo);
        return *this;
    }
    ~HandleBase() { Clear(); }

    // Takes the new record first, then releases the old one, so self-assignment is safe.
    void SetHandleObjectInfo(HandleObjectInfo* pInfo)
    {
        if (pInfo)
            pInfo->AdjustHandleCount(1);
        HandleObjectInfo* pOld = mpHandleObjectInfo;
        mpHandleObjectInfo = pInfo;
        if (pOld)
            pOld->AdjustHandleCount(-1);
    }
    // Points at the table's record for the address and type; null when no table exists.
    void SetObject(const ResourceAddress& address, MetaClassDescription* pType);
    // The pointer is emptied before the release, since the release may destroy the record. Calling
    // it on an empty handle does nothing.
    void Clear()
    {
        HandleObjectInfo* pOld = mpHandleObjectInfo;
        mpHandleObjectInfo = nullptr;
        if (pOld)
            pOld->AdjustHandleCount(-1);
    }

    // Returns the record without adding a reference: the pointer is good just while this handle or
    // another holder keeps the record.
    HandleObjectInfo* GetHandleObjectInfo() const { return mpHandleObjectInfo; }
    bool IsEmpty() const { return mpHandleObjectInfo == nullptr; }
    void* GetObject() const;
    bool IsLoaded() const;
    Symbol GetObjectName() const;
    MetaClassDescription* GetTypeDescription() const;
    bool Save() const;
    bool Revert(Blowfish* pCipher = nullptr) const;
    LocationRef GetConcreteLocation() const;
    ResourceAddress GetLocationAddress() const;
    ResourceAddress GetResourceAddress() const;
    bool IsRuntime() const;
    bool CanUnload() const;

    // Same object when both are loaded, else the same record.
    friend bool operator==(const HandleBase& a, const HandleBase& b);
    friend bool operator!=(const HandleBase& a, const HandleBase& b) { return !(a == b); }
    // By name as an unsigned 64-bit number; a null handle counts as the empty Symbol.
    friend bool operator<(const HandleBase& a, const HandleBase& b) { return a.NameValue() < b.NameValue(); }
    friend bool operator<=(const HandleBase& a, const HandleBase& b) { return a.NameValue() <= b.NameValue(); }
    friend bool operator>(const HandleBase& a, const HandleBase& b) { return a.NameValue() > b.NameValue(); }
    friend bool operator>=(const HandleBase& a, const HandleBase& b) { return a.NameValue() >= b.NameValue(); }
    // Lets a sorted list of handles be searched by name without making a handle for the key.
    friend bool operator<(const HandleBase& a, const Symbol& b) { return a.NameValue() < b.GetCRC(); }

    static const HandleBase kEmptyHandle;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_GetObjectName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

protected:
    uint64_t NameValue() const;

    // Null means empty; otherwise this handle accounts for exactly one of the record's handle
    // references. The record's counts are atomic but this pointer is plain, so one handle object
    // must not be written on one thread while another uses it.
    HandleObjectInfo* mpHandleObjectInfo = nullptr;
};

META_DESCRIBED(HandleBase);

// Lets a resource go soon: clears its record's non-purgeable flag and makes it look unused since
// frame 0, so the object cache may unload it first. The handle itself is left as it is; an empty
// handle changes nothing.
void UnpinAndExpireHandle(const HandleBase& handle);

// Adds no fields to HandleBase. The common operations receive the object as void* and cast it
// straight to HandleBase*, so the base has to stay at the start of the object.
template <class T>
class Handle : public HandleBase
{
public:
    Handle() = default;
    explicit Handle(HandleObjectInfo* pInfo) : HandleBase(pInfo) {}
    // Implicit, and it shares the record without comparing types. The caller must know that the
    // record's object is a T, because GetObject casts without a check.
    Handle(const HandleBase& other) : HandleBase(other) {}
    explicit Handle(const Symbol& name) { SetFromName(name); }
    Handle& operator=(const HandleBase& other)
    {
        HandleBase::operator=(other);
        return *this;
    }

    // Hides the untyped version. The result is null when the handle is empty or the object could
    // not be loaded.
    T* GetObject() const { return static_cast<T*>(HandleBase::GetObject()); }
    // May load the object at the point of use, and gives null when that fails, so test the handle
    // first where a load can fail.
    T* operator->() const { return GetObject(); }
    // Takes the same path as GetObject, so it also stamps the record as used in the current frame.
    bool EnsureLoaded() const { return HandleBase::GetObject() != nullptr; }
    // Binds by name alone, with the type taken from T. Nothing is read here; the load waits for
    // the first GetObject.
    Handle& SetFromName(const Symbol& name)
    {
        SetObject(ResourceAddress(name, eResourceScheme_Locator), GetMetaClassDescription<T>());
        return *this;
    }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // Operation 48: the mixer's holder of a handle value (two empty handles).
    static int32_t MetaOperation_CreateComputedValue(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

// A handle cannot be interpolated: the target takes the held handle whatever the weight.
template <class T>
struct ComputedValueBlend<Handle<T>>
{
    static void Blend(Handle<T>& target, const ComputedValue<Handle<T>>& value, float)
    {
        target = value.mValue;
    }
};

// Keeps one rule: while the pointer is set, this object owns one handle reference and one lock on
// that record. Each member that changes the pointer has to move both.
template <class T>
class HandleLock : public Handle<T>
{
public:
    HandleLock() = default;
    explicit HandleLock(HandleObjectInfo* pInfo) : Handle<T>(pInfo) { Lock(); }
    HandleLock(const HandleBase& other) : Handle<T>(other) { Lock(); }
    // Needed beside the constructor above, which C++ does not treat as a copy constructor. The
    // implicit copy would take a reference but no lock, and the destructor would then give back a
    // lock that was never taken.
    HandleLock(const HandleLock& other) : Handle<T>(other) { Lock(); }
    HandleLock& operator=(const HandleBase& other)
    {
        // Assigning the same record changes nothing. Without this return its lock count could drop
        // to 0 for a moment, and the object could be unloaded in between.
        if (other.GetHandleObjectInfo() == this->mpHandleObjectInfo)
            return *this;
        // Must come before the base assignment, while the pointer still names the old record; Lock
        // comes after it, when the pointer names the new one.
        Unlock();
        HandleBase::operator=(other);
        Lock();
        return *this;
    }
    // Written out for the same reason as the copy constructor: the implicit assignment would
    // switch the record without moving the lock.
    HandleLock& operator=(const HandleLock& other) { return operator=(static_cast<const HandleBase&>(other)); }
    ~HandleLock()
    {
        // The lock goes first because it is reached through the pointer that Clear sets to null.
        // The base destructor then finds an empty handle and releases nothing twice.
        Unlock();
        this->HandleBase::Clear();
    }
    // Hides HandleBase::Clear, so it has to be called on the HandleLock type for the lock to be
    // dropped.
    void Clear()
    {
        Unlock();
        HandleBase::Clear();
    }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

private:
    // Does nothing for an empty handle, and neither does Unlock, so the pairing holds for empty
    // locks too.
    void Lock()
    {
        if (this->mpHandleObjectInfo)
            this->mpHandleObjectInfo->AdjustLockCount(1);
    }
    void Unlock()
    {
        if (this->mpHandleObjectInfo)
            this->mpHandleObjectInfo->AdjustLockCount(-1);
    }
};

namespace HandleDetail
{
// The routines shared by every typed handle, fixed to the handle's type by the caller.
int32_t SerializeTyped(HandleBase* pHandle, MetaClassDescription* pType, void* pStream);
// pDesc is the handle's own description, which a source that is neither a text nor a handle is
// given to the default conversion with.
int32_t ConvertFromTyped(HandleBase* pHandle, MetaClassDescription* pDesc, MetaClassDescription* pType,
                         MetaMemberDescription* pMember, void* pUserData);
// pUserData is a String that may be changed: a name without an extension gets the type's.
int32_t FromStringTyped(HandleBase* pHandle, MetaClassDescription* pType, void* pUserData);
int32_t LockSerialize(HandleBase* pHandle, void* pStream);
int32_t LockToString(HandleBase* pHandle, void* pUserData);
// Unlike FromStringTyped it takes the text as const, and no extension is added to it.
int32_t LockFromString(HandleBase* pHandle, MetaClassDescription* pType, const String& text);
// pHandleType is the description of Handle<T>, the one handle type whose record is taken over
// directly; pDesc is the lock's own, for the default conversion.
int32_t LockConvertFrom(HandleBase* pHandle, MetaClassDescription* pDesc, MetaClassDescription* pType,
                        MetaClassDescription* pHandleType, MetaMemberDescription* pMember, void* pUserData);
// The prefix includes the opening bracket; the closing one is added.
String HandleTypeName(const char* prefix, MetaClassDescription* pType);
} // namespace HandleDetail

// In this and the following operations just the description depends on T, so the work itself is
// compiled once and not for each resource type.
template <class T>
int32_t Handle<T>::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return HandleDetail::SerializeTyped(static_cast<HandleBase*>(pObj), GetMetaClassDescription<T>(), pUserData);
}

template <class T>
int32_t Handle<T>::MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                             void* pUserData)
{
    return HandleDetail::ConvertFromTyped(static_cast<HandleBase*>(pObj), pDesc, GetMetaClassDescription<T>(), pMember,
                                          pUserData);
}

template <class T>
int32_t Handle<T>::MetaOperation_FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return HandleDetail::FromStringTyped(static_cast<HandleBase*>(pObj), GetMetaClassDescription<T>(), pUserData);
}

// The object is not looked at: the new holder is made from the parameters in pUserData alone.
template <class T>
int32_t Handle<T>::MetaOperation_CreateComputedValue(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return ComputedValueDerived<Handle<T>>::Create(static_cast<CreateComputedValueParams*>(pUserData));
}

template <class T>
int32_t HandleLock<T>::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return HandleDetail::LockSerialize(static_cast<HandleBase*>(pObj), pUserData);
}

template <class T>
int32_t HandleLock<T>::MetaOperation_ToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return HandleDetail::LockToString(static_cast<HandleBase*>(pObj), pUserData);
}

template <class T>
int32_t HandleLock<T>::MetaOperation_FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return HandleDetail::LockFromString(static_cast<HandleBase*>(pObj), GetMetaClassDescription<T>(),
                                        *static_cast<const String*>(pUserData));
}

// Passes the description of Handle<T> and not that of the lock, so a plain handle of the same T
// matches. A source described as HandleLock<T> goes to the default conversion.
template <class T>
int32_t HandleLock<T>::MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                 void* pUserData)
{
    return HandleDetail::LockConvertFrom(static_cast<HandleBase*>(pObj), pDesc, GetMetaClassDescription<T>(),
                                         GetMetaClassDescription<Handle<T>>(), pMember, pUserData);
}

template <class T>
struct MetaDescriber<Handle<T>>
{
    static void Describe(MetaBuilder<Handle<T>>& b)
    {
        b.Name(HandleDetail::HandleTypeName("Handle<", GetMetaClassDescription<T>()));
        // TypeFlag_Handle is what the conversions test before they read a source as a HandleBase,
        // so it may be set just on types that can be cast that way.
        b.Flags(TypeFlag_0x4 | TypeFlag_Handle);
        b.template Base<HandleBase>();
        b.Operation(eMetaOpSerialize, &Handle<T>::MetaOperation_Serialize);
        // Operations that do not need T are taken from HandleBase directly; serializing,
        // converting and parsing use the typed versions.
        b.Operation(eMetaOpStateCrc, &HandleBase::MetaOperation_StateCrc);
        b.Operation(eMetaOpEquals, &HandleBase::MetaOperation_Equals);
        b.Operation(eMetaOpConvertFrom, &Handle<T>::MetaOperation_ConvertFrom);
        b.Operation(eMetaOpLoadDependentResources, &HandleBase::MetaOperation_LoadDependentResources);
        b.Operation(eMetaOpGetObjectName, &HandleBase::MetaOperation_GetObjectName);
        b.Operation(eMetaOpCreateComputedValue, &Handle<T>::MetaOperation_CreateComputedValue);
        b.Operation(eMetaOpFromString, &Handle<T>::MetaOperation_FromString);
        b.Operation(eMetaOp54, &HandleBase::MetaOperation_Operation54);
    }
};

template <class T>
struct MetaDescriber<HandleLock<T>>
{
    static void Describe(MetaBuilder<HandleLock<T>>& b)
    {
        b.Name(HandleDetail::HandleTypeName("HandleLock<", GetMetaClassDescription<T>()));
        // TypeFlag_Handle and the HandleBase base are not given here, so conversions that test the
        // flag do not read a lock as a handle.
        b.Flags(TypeFlag_0x4);
        b.Operation(eMetaOpSerialize, &HandleLock<T>::MetaOperation_Serialize);
        b.Operation(eMetaOpStateCrc, &HandleBase::MetaOperation_StateCrc);
        b.Operation(eMetaOpToString, &HandleLock<T>::MetaOperation_ToString);
        // The lock has its own parser and converter because the ones of Handle<T> replace the
        // record without moving the lock count.
        b.Operation(eMetaOpFromString, &HandleLock<T>::MetaOperation_FromString);
        b.Operation(eMetaOpEquals, &HandleBase::MetaOperation_Equals);
        b.Operation(eMetaOpConvertFrom, &HandleLock<T>::MetaOperation_ConvertFrom);
    }
};
