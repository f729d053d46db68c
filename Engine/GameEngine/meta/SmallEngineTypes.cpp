/*
 * Describes a handful of small types to reflection, makes process-unique id texts and dialog ids,
 * and resolves owner pointers to the real type behind them. Building the description of an
 * owner-derived type stores it in a locked table keyed by C++ type. The lifecycle table of
 * UID::Owner carries a cast function that later looks the object's dynamic type up there. Dialog
 * ids are hashes of the generated texts.
 */
#include "meta/SmallEngineTypes.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <typeindex>
#include <unordered_map>

#include "meta/DFA.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"

namespace
{
// Guards the table returned by OwnerTypes(); hold it for every read and write. As a function-local
// static it is built on first use, so registration works even during static initialisation.
std::mutex& OwnerTypesLock()
{
    static std::mutex sLock;
    return sLock;
}

// The map does not own the descriptions it points to, so they must outlive their entries.
std::unordered_map<std::type_index, MetaClassDescription*>& OwnerTypes()
{
    static std::unordered_map<std::type_index, MetaClassDescription*> sTypes;
    return sTypes;
}

// The complete object behind an owner pointer and its description; a derived type that never
// registered stays an owner.
void OwnerCastToConcrete(void** ppObj, MetaClassDescription** ppDescription)
{
    // The untyped pointer must have been made from a UID::Owner pointer, as the cast back does no
    // adjustment or check.
    UID::Owner* pOwner = static_cast<UID::Owner*>(*ppObj);
    if (!pOwner)
        return;
    // UID::Owner is polymorphic, so typeid on the dereferenced pointer names the type the object
    // was created as, not the static one.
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
    // Address and description change together or not at all; a mixed pair would apply one type's
    // layout to another's address. The dynamic_cast to void* yields the start of the complete
    // object, which can differ from the address of its owner part.
    if (!pFound)
        return;
    *ppObj = dynamic_cast<void*>(pOwner);
    *ppDescription = pFound;
}

// Borrows the ordinary lifecycle functions of UID::Owner and replaces only the last entry with the
// cast above.
constexpr MetaLifecycleTable kOwnerLifecycle = {
    MetaLifecycle<UID::Owner>::kTable.New,     MetaLifecycle<UID::Owner>::kTable.Delete,
    MetaLifecycle<UID::Owner>::kTable.Construct, MetaLifecycle<UID::Owner>::kTable.CopyConstruct,
    MetaLifecycle<UID::Owner>::kTable.Destroy, &OwnerCastToConcrete,
};
} // namespace

void RegisterUIDOwnerType(const std::type_info& type, MetaClassDescription* pDescription)
{
    std::lock_guard<std::mutex> lock(OwnerTypesLock());
    // Registering a type again replaces its earlier description.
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
    // The entry is made while the description is being built; a NoteCategory met through an owner
    // pointer before that is still treated as a plain owner.
    RegisterUIDOwnerType(typeid(NoteCategory), b.Description());
}

META_DESCRIBE(ProjectDatabaseIDPair)
{
    b.Name("ProjectDatabaseIDPair");
    b.Member("mProjectID", &ProjectDatabaseIDPair::mProjectID);
    b.Member("mDBID", &ProjectDatabaseIDPair::mDBID);
}

Symbol DlgObjID::NullSymbol()
{
    static const Symbol sNull("_*_**_TheEnd_**_*_");
    return sNull;
}

// The default constructor already yields the null id. Static initialisers in other source files
// should call NullSymbol() instead, as this constant may not be constructed yet when they run.
const DlgObjID DlgObjID::kNull;

String GenerateUniqueIDText()
{
    // Computed once, under the language's thread-safe static initialisation. Uniqueness within the
    // process comes from the counter, while the seed makes texts of different runs unlikely to
    // meet.
    static const uint64_t sSeed = [] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ uint64_t(device()) ^
               uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<uint64_t> sCounter{0};
    // The longest text takes 16 hex digits, a dash, 20 decimal digits and the terminator, 38 bytes
    // in all. A seed of 0x1a would give "000000000000001a-1" on the first call.
    char text[48];
    std::snprintf(text, sizeof(text), "%016llx-%llu", static_cast<unsigned long long>(sSeed),
                  static_cast<unsigned long long>(++sCounter));
    return String(text);
}

void DlgObjID::GenerateID(DlgObjID& id)
{
    // A text that hashes to 0 or to the null id is passed over.
    for (;;)
    {
        // Each pass draws a new text because the counter has moved on, so a rejected candidate is
        // not tried again.
        const Symbol candidate(GenerateUniqueIDText());
        if (!candidate.IsEmpty() && candidate != NullSymbol())
        {
            id.mID = candidate;
            return;
        }
    }
}

META_DESCRIBE(DlgObjID)
{
    b.Name("DlgObjID");
    b.Member("mID", &DlgObjID::mID);
}

namespace
{
int32_t TaskOwnerSucceed(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// Its own entry, so that the operation is found on the type; the work is the default walk.
int32_t TaskOwnerSerialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    // Fetched at call time; with no default registered the operation reports failure rather than
    // skipping the object silently.
    MetaOperation serialize = Meta::GetDefaultOperation(eMetaOpSerialize);
    return serialize ? serialize(pObj, pDesc, pMember, pUserData) : eMetaOp_Fail;
}
} // namespace

META_DESCRIBE(TaskOwner)
{
    b.Name("TaskOwner");
    b.Member("mTaskID", &TaskOwner::mTaskID, MemberFlag_0x20);
    b.Operation(eMetaOp4, &TaskOwnerSucceed);
    b.Operation(eMetaOpSerialize, &TaskOwnerSerialize);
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

META_DESCRIBE(Host::Gfx::IDirect3DSurface9*)
{
    b.Name("IDirect3DSurface9*");
    b.Lifecycle(nullptr);
}

META_DESCRIBE(LuaCallback*)
{
    b.Name("LuaCallback*");
    b.Lifecycle(nullptr);
}
