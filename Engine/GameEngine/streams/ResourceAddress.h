#pragma once
#include <cstdint>

#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

// Address schemes; the number is what an address stores.
enum ResourceAddressScheme : int32_t
{
    eResourceScheme_None = 0,
    eResourceScheme_Locator = 1,
    eResourceScheme_File = 2,
    eResourceScheme_Http = 3,
    eResourceScheme_Logical = 4,
    eResourceScheme_KrCache = 5,
    eResourceScheme_KrArch = 6,
    eResourceScheme_Bundle = 7,
    eResourceScheme_WinExe = 8,
    eResourceScheme_Ps3Save = 9,
    eResourceScheme_Memory = 10,
};

// The name of a resource: a scheme, a name Symbol and the interned address of the place that
// holds the name (never owned). Every data stream carries one as its name. Parsing, text
// forms and interning belong to the resource system and build on this record.
class ResourceAddress
{
public:
    ResourceAddress() = default;
    ResourceAddress(const Symbol& name, int32_t scheme, const ResourceAddress* parent = nullptr)
        : mScheme(scheme), mName(name), mpParent(parent)
    {
    }
    ~ResourceAddress() { mpParent = nullptr; }

    int32_t GetScheme() const { return mScheme; }
    const Symbol& GetName() const { return mName; }
    const ResourceAddress* GetParent() const { return mpParent; }

    // Non-empty when the scheme is set and a name or a parent is.
    bool IsEmpty() const { return mScheme == eResourceScheme_None || (mName.IsEmpty() && !mpParent); }

    friend bool operator==(const ResourceAddress& a, const ResourceAddress& b)
    {
        return a.mScheme == b.mScheme && a.mName == b.mName && a.mpParent == b.mpParent;
    }
    friend bool operator!=(const ResourceAddress& a, const ResourceAddress& b) { return !(a == b); }
    // Scheme (signed), then the name as an unsigned 64-bit value, then the parent's address.
    friend bool operator<(const ResourceAddress& a, const ResourceAddress& b)
    {
        if (a.mScheme != b.mScheme)
            return a.mScheme < b.mScheme;
        if (a.mName.GetCRC() != b.mName.GetCRC())
            return a.mName.GetCRC() < b.mName.GetCRC();
        return a.mpParent < b.mpParent;
    }

    int32_t mScheme = eResourceScheme_None;
    Symbol mName;
    const ResourceAddress* mpParent = nullptr;
};

// Containers of addresses only make, copy and free them: the description has no members.
META_DESCRIBED(ResourceAddress);
