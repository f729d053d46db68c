#include "resources/PropertyValue.h"

#include <cstring>

#include "core/Console.h"
#include "core/Heap.h"
#include "core/Seams.h"
#include "meta/Meta.h"

namespace {

PropertyValue::EndingHook sEndingHook = nullptr;
const Seams::Table sPropertyValueSeams("PropertyValue", {
    SEAM_VARIABLE("SetEndingHook", sEndingHook),
});

bool FitsInline(const MetaClassDescription* pType)
{
    return pType->mClassSize <= PropertyValue::kInlineSize;
}

// A type whose lifecycle table has no copy routine (a bundle, an event store, a chore) cannot
// be copied: destroying the target first would leave it destroyed and never made again.
bool CanCopy(const MetaClassDescription* pType)
{
    return pType->mpVTable && pType->mpVTable->CopyConstruct;
}

void*& HeapPointer(unsigned char* pStorage)
{
    return *reinterpret_cast<void**>(pStorage);
}

} // namespace

void PropertyValue::SetEndingHook(EndingHook hook)
{
    sEndingHook = hook;
}

bool PropertyValue::StoresInline(const MetaClassDescription* pType)
{
    return FitsInline(pType);
}

PropertyValue::PropertyValue(const PropertyValue& other)
{
    if (other.mpType)
        Assign(other.GetValue(), other.mpType);
}

PropertyValue& PropertyValue::operator=(const PropertyValue& other)
{
    if (&other == this)
        return *this;
    if (!other.mpType)
        Destroy();
    else
        Assign(other.GetValue(), other.mpType);
    return *this;
}

bool PropertyValue::Assign(const void* pValue, MetaClassDescription* pType)
{
    if (pValue && mpType && pValue == GetValue())
    {
        // Assigning the held value to itself: nothing changes when the type agrees; otherwise
        // the value is copied out before the old one is destroyed.
        if (pType == mpType)
            return true;
    }
    if (pValue && pType && !CanCopy(pType))
    {
        ConsolePrintf("A value of type %s cannot be copied\n", pType->GetName());
        return false;
    }
    // A source inside this holder (the value itself or a part of it) must outlive the destroy.
    PropertyValue saved;
    const unsigned char* pBytes = static_cast<const unsigned char*>(pValue);
    const unsigned char* pHeld = mpType ? static_cast<const unsigned char*>(GetValue()) : nullptr;
    if (pValue && pHeld && pBytes >= pHeld && pBytes < pHeld + mpType->mClassSize)
    {
        saved.Assign(pValue, pType);
        pValue = saved.GetValue();
    }
    if (pType && pType == mpType)
    {
        // Same type: made again in its place (its block, or the holder), so the value keeps its
        // address and what points at it sees the new value.
        void* pBlock = Address();
        pType->Destroy(pBlock);
        if (pValue)
            pType->CopyConstruct(pBlock, pValue);
        else
            pType->Construct(pBlock);
        return true;
    }
    Destroy();
    if (!pType)
        return true;
    if (!FitsInline(pType))
    {
        void* pBlock = Heap::Allocate(pType->mClassSize, 8);
        if (!pBlock)
            return false;
        HeapPointer(mStorage) = pBlock;
    }
    mpType = pType;
    mbInline = FitsInline(pType);
    if (pValue)
        pType->CopyConstruct(Address(), pValue);
    else
        pType->Construct(Address());
    return true;
}

void PropertyValue::Destroy()
{
    if (!mpType)
        return;
    MetaClassDescription* pType = mpType;
    void* pValue = Address();
    bool inLine = mbInline;
    // Told while the value still exists.
    if (sEndingHook)
        sEndingHook(pValue, pType);
    mpType = nullptr;
    pType->Destroy(pValue);
    if (!inLine)
        Heap::Free(pValue);
    HeapPointer(mStorage) = nullptr;
}
