#pragma once
// An optional, owned, polymorphic object holding the names of a resource's dependent
// resources (a dialog's or a chore's). The owner only keeps, copies and serialises it: stored as
// a bool, then, when held, the object's type name and the object itself.
#include <cstdint>

#include "meta/MetaFwd.h"

template <int N>
class DependencyLoader
{
public:
    DependencyLoader() = default;
    DependencyLoader(const DependencyLoader& other) { CopyFrom(other); }
    DependencyLoader& operator=(const DependencyLoader& other)
    {
        if (this != &other)
        {
            Reset();
            CopyFrom(other);
        }
        return *this;
    }
    ~DependencyLoader() { Reset(); }

    bool HasObject() const { return mpResNames != nullptr; }
    void* GetObject() const { return mpResNames; }
    MetaClassDescription* GetObjectDescription() const { return mpResNamesDescription; }
    // Takes ownership of an object made through its description.
    void SetObject(void* pObject, MetaClassDescription* pDescription);
    void Reset();

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Release(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

private:
    void CopyFrom(const DependencyLoader& other);

    void* mpResNames = nullptr;
    MetaClassDescription* mpResNamesDescription = nullptr;
};

extern template class DependencyLoader<1>;
META_DESCRIBED(DependencyLoader<1>);
