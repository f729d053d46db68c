#include "meta/SmallEngineTypes.h"

#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "meta/DFA.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"

namespace
{
std::mutex& OwnerTypesLock()
{
    static std::mutex sLock;
    return sLock;
}

std::unordered_map<std::type_index, MetaClassDescription*>& OwnerTypes()
{
    static std::unordered_map<std::type_index, MetaClassDescription*> sTypes;
    return sTypes;
}

// The complete object behind an owner pointer and its description; a derived type that never
// registered stays an owner.
void OwnerCastToConcrete(void** ppObj, MetaClassDescription** ppDescription)
{
    UID::Owner* pOwner = static_cast<UID::Owner*>(*ppObj);
    if (!pOwner)
        return;
    const std::type_info& type = typeid(*pOwner);
    if (type == typeid(UID::Owner))
        return;
    MetaClassDescription* pFound = nullptr;
    {
        std::lock_guard<std::mutex> lock(OwnerTypesLock());
        auto it = OwnerTypes().find(std::type_index(type));
        if (it != OwnerTypes().end())
            pFound = it->second;
    }
    if (!pFound)
        return;
    *ppObj = dynamic_cast<void*>(pOwner);
    *ppDescription = pFound;
}

constexpr MetaLifecycleTable kOwnerLifecycle = {
    MetaLifecycle<UID::Owner>::kTable.New,     MetaLifecycle<UID::Owner>::kTable.Delete,
    MetaLifecycle<UID::Owner>::kTable.Construct, MetaLifecycle<UID::Owner>::kTable.CopyConstruct,
    MetaLifecycle<UID::Owner>::kTable.Destroy, &OwnerCastToConcrete,
};
} // namespace

void RegisterUIDOwnerType(const std::type_info& type, MetaClassDescription* pDescription)
{
    std::lock_guard<std::mutex> lock(OwnerTypesLock());
    OwnerTypes()[std::type_index(type)] = pDescription;
}

META_DESCRIBE(UID::Owner)
{
    b.Name("UID::Owner");
    b.Lifecycle(&kOwnerLifecycle);
    b.Member("miUniqueID", &UID::Owner::miUniqueID, MemberFlag_0x20);
}

META_DESCRIBE(NoteCategory)
{
    b.Name("NoteCategory");
    b.Base<UID::Owner>();
    b.Member("mName", &NoteCategory::mName);
    b.Member("mColor", &NoteCategory::mColor);
    RegisterUIDOwnerType(typeid(NoteCategory), b.Description());
}

META_DESCRIBE(ProjectDatabaseIDPair)
{
    b.Name("ProjectDatabaseIDPair");
    b.Member("mProjectID", &ProjectDatabaseIDPair::mProjectID);
    b.Member("mDBID", &ProjectDatabaseIDPair::mDBID);
}

META_DESCRIBE(DlgObjID)
{
    b.Name("DlgObjID");
    b.Member("mID", &DlgObjID::mID);
}

// Containers of automaton states only make, copy and free them.
META_DESCRIBE(DFA<String>::State<String>)
{
    b.Name("DFA<String>::State<String>");
}

META_DESCRIBE(void*)
{
    b.Name("void*");
    b.Lifecycle(nullptr);
}
