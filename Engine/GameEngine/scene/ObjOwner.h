#pragma once
// The objects attached to a node (an agent's modules, a skeleton instance, managers): each
// entry names its object with a Symbol and its type description, which also destroys it.
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

class ObjOwner
{
public:
    struct ObjData
    {
        ObjData* mpPrev = nullptr;
        ObjData* mpNext = nullptr;
        Symbol mName;
        MetaClassDescription* mpType = nullptr;
        void* mpObject = nullptr;
    };

    ObjOwner() = default;
    ObjOwner(const ObjOwner&) = delete;
    ObjOwner& operator=(const ObjOwner&) = delete;
    ~ObjOwner() { DestroyAllObjects(); }

    // Appends an entry for the object (owned from then on); answers the object.
    void* AddObjData(void* pObject, MetaClassDescription* pType, const Symbol& name);
    // Inserts the entry at the head of the list instead.
    void* AddObjDataFirst(void* pObject, MetaClassDescription* pType, const Symbol& name);
    // The object of the first entry with that type and name, null when none.
    void* GetObjData(MetaClassDescription* pType, const Symbol& name) const;
    // Takes the entry out without destroying its object; false when absent.
    bool RemoveObjData(void* pObject);
    // Destroys every attached object through its description, first entry first. Objects
    // attached while this runs are destroyed too.
    void DestroyAllObjects();
    int32_t GetObjDataCount() const;
    ObjData* GetFirstObjData() const { return mpFirst; }

    template <class T>
    T* AddObjData(T* pObject, const Symbol& name)
    {
        return static_cast<T*>(AddObjData(pObject, GetMetaClassDescription<T>(), name));
    }
    template <class T>
    T* GetObjData(const Symbol& name) const
    {
        return static_cast<T*>(GetObjData(GetMetaClassDescription<T>(), name));
    }
    // The object attached under that name, made through its type description and attached
    // when absent (null when it cannot be made).
    template <class T>
    T* GetOrCreateObjData(const Symbol& name)
    {
        MetaClassDescription* pType = GetMetaClassDescription<T>();
        if (void* pObject = GetObjData(pType, name))
            return static_cast<T*>(pObject);
        void* pObject = NewDescribedObject(pType);
        return pObject ? static_cast<T*>(AddObjData(pObject, pType, name)) : nullptr;
    }

private:
    static void* NewDescribedObject(MetaClassDescription* pType);

    ObjData* mpFirst = nullptr;
    ObjData* mpLast = nullptr;
};
