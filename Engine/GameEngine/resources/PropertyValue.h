#pragma once
// One value of any described type: held in place when it fits, else in a heap block it owns.
#include <cstddef>
#include <cstdint>

class MetaClassDescription;

class PropertyValue
{
public:
    static constexpr size_t kInlineSize = 28;

    PropertyValue() = default;
    PropertyValue(const PropertyValue& other);
    PropertyValue& operator=(const PropertyValue& other);
    ~PropertyValue() { Destroy(); }

    // Called with a held value's address and type just before the value ends: destroyed, or
    // replaced by a value of another type. A value stored again with its own type is made again
    // in its place and does not end. Other areas hold pointers into values (script objects);
    // the hook lets them go in time. One hook for the process; it may be called on any thread.
    using EndingHook = void (*)(void* pValue, MetaClassDescription* pType);
    static void SetEndingHook(EndingHook hook);

    // Copies *pValue in (null: a default value of the type). A value that lives inside this
    // holder is kept as it is; a value of the held type takes the held value's place.
    bool Assign(const void* pValue, MetaClassDescription* pType);
    void Destroy();

    MetaClassDescription* GetType() const { return mpType; }
    bool IsEmpty() const { return mpType == nullptr; }
    void* GetValue() { return mpType ? Address() : nullptr; }
    const void* GetValue() const { return mpType ? const_cast<PropertyValue*>(this)->Address() : nullptr; }
    // Whether the held value lives inside the holder.
    bool IsInline() const { return mpType && mbInline; }
    // Whether a value of the type is held inside the holder (the same for every value of it).
    static bool StoresInline(const MetaClassDescription* pType);
    // The held value's address for a holder known to hold a value of a type whose place
    // (StoresInline) the caller knows: the holder's own note is not read.
    const void* GetValueStored(bool inLine) const
    {
        return inLine ? static_cast<const void*>(mStorage) : *reinterpret_cast<void* const*>(mStorage);
    }

private:
    void* Address() { return mbInline ? static_cast<void*>(mStorage) : *reinterpret_cast<void**>(mStorage); }

    MetaClassDescription* mpType = nullptr;
    alignas(8) unsigned char mStorage[kInlineSize] = {};
    // Where the held value lives, known when it is stored (lookups read it without the type).
    bool mbInline = false;
};
