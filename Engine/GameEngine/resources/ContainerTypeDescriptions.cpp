/*
 * Requests the meta descriptions of the container types that the engine uses, in a fixed order.
 * Other areas add their own routines through AddContainerTypeRegistration, and
 * RegisterContainerTypeDescriptions runs the built-in list first and then those routines in the
 * order they were added. The list of routines is shared by the process and guarded by a mutex,
 * which is not held while the routines run.
 */
#include "resources/ContainerTypeDescriptions.h"

#include <mutex>
#include <vector>

#include "core/Color.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/List.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "resources/AudioData.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "resources/StyleGuideRef.h"

namespace
{
using ContainerRegistration = void (*)();

// A static inside the function is made on first use, so a static initialiser in another source
// file can register a routine whatever the order of initialisation.
std::mutex& RegistrationLock()
{
    static std::mutex sLock;
    return sLock;
}

// Take RegistrationLock before touching the returned vector; the reference itself gives no
// protection.
std::vector<ContainerRegistration>& Registrations()
{
    static std::vector<ContainerRegistration> sRegistrations;
    return sRegistrations;
}

// The engine's list in its order, less the containers of element types above this area: those
// (scenes, chores, rules, sound data, meshes, textures, dialog instance data, preload packages,
// languages, phonemes, fonts, footsteps, walk paths, sound banks) are requested by the routines
// their areas add, and so is the map keyed by dialog object id, whose ordering's name the dialog
// area gives. Four types are asked for twice, where the list has them twice.
void RegisterOwnContainers()
{
    // The returned descriptions are dropped: the calls are made for the request itself, and naming
    // each type here also instantiates its template.
    GetMetaClassDescription<DCArray<bool>>();
    GetMetaClassDescription<DCArray<Color>>();
    GetMetaClassDescription<DCArray<DCArray<PropertySet>>>();
    GetMetaClassDescription<DCArray<DCArray<String>>>();
    GetMetaClassDescription<DCArray<float>>();
    GetMetaClassDescription<DCArray<Handle<AudioData>>>();
    GetMetaClassDescription<DCArray<Handle<PropertySet>>>();
    GetMetaClassDescription<DCArray<Map<String, String>>>();
    GetMetaClassDescription<DCArray<int32_t>>();
    GetMetaClassDescription<DCArray<PropertySet>>();
    GetMetaClassDescription<DCArray<String>>();
    GetMetaClassDescription<DCArray<Symbol>>();
    GetMetaClassDescription<DCArray<unsigned char>>();
    GetMetaClassDescription<DCArray<Vector3>>();

    GetMetaClassDescription<List<bool>>();
    GetMetaClassDescription<List<Color>>();
    GetMetaClassDescription<List<DCArray<String>>>();
    GetMetaClassDescription<List<List<Symbol>>>();
    GetMetaClassDescription<List<float>>();
    GetMetaClassDescription<List<Handle<AudioData>>>();
    GetMetaClassDescription<List<Handle<PropertySet>>>();
    GetMetaClassDescription<List<List<PropertySet>>>();
    GetMetaClassDescription<List<Map<String, String>>>();
    GetMetaClassDescription<List<int32_t>>();
    GetMetaClassDescription<List<PropertySet>>();
    GetMetaClassDescription<List<String>>();
    GetMetaClassDescription<List<uint32_t>>();
    GetMetaClassDescription<List<Vector3>>();

    GetMetaClassDescription<Map<String, DCArray<unsigned char>>>();
    GetMetaClassDescription<Map<int32_t, int32_t>>();
    GetMetaClassDescription<Map<int32_t, String>>();
    GetMetaClassDescription<Map<int32_t, Symbol>>();
    GetMetaClassDescription<Map<int32_t, String>>();
    GetMetaClassDescription<Map<int32_t, PropertySet>>();
    GetMetaClassDescription<Map<String, bool>>();
    GetMetaClassDescription<Map<String, float>>();
    GetMetaClassDescription<Map<String, int32_t>>();
    GetMetaClassDescription<Map<String, Map<String, DCArray<String>>>>();
    GetMetaClassDescription<Map<String, PropertySet>>();
    GetMetaClassDescription<Map<String, Set<Symbol>>>();
    GetMetaClassDescription<Map<String, String>>();
    GetMetaClassDescription<Map<String, StyleGuideRef>>();
    GetMetaClassDescription<Map<Symbol, bool>>();
    GetMetaClassDescription<Map<Symbol, int32_t>>();
    GetMetaClassDescription<Map<Symbol, Symbol>>();
    GetMetaClassDescription<Map<Symbol, String>>();
    GetMetaClassDescription<Map<String, DCArray<String>>>();
    GetMetaClassDescription<Map<String, Vector3>>();
    GetMetaClassDescription<Map<String, PropertySet>>();
    GetMetaClassDescription<Map<String, Handle<PropertySet>>>();
    GetMetaClassDescription<Map<uint32_t, Set<Symbol>>>();
    GetMetaClassDescription<Map<String, Set<Symbol>>>();
    // The comparer is part of the map's type, so this map is distinct from the one with the
    // default order and needs its own request.
    GetMetaClassDescription<Map<String, Set<Symbol>, StringCompareCaseInsensitive>>();

    GetMetaClassDescription<Set<Symbol>>();
    GetMetaClassDescription<Set<int32_t>>();
    GetMetaClassDescription<Set<String>>();
    GetMetaClassDescription<Set<Symbol>>();
}
} // namespace

// A null routine is ignored and one already in the list is not added again, so callers may repeat
// the call without their types being requested twice in a pass.
void AddContainerTypeRegistration(void (*registerTypes)())
{
    if (!registerTypes)
        return;
    std::lock_guard<std::mutex> lock(RegistrationLock());
    std::vector<ContainerRegistration>& list = Registrations();
    // A linear search keeps the order of the list, which is the order the routines run in.
    for (ContainerRegistration existing : list)
        if (existing == registerTypes)
            return;
    list.push_back(registerTypes);
}

// Each call requests the whole list again and runs every added routine again, so the routines must
// bear being repeated.
MetaClassDescription* RegisterContainerTypeDescriptions()
{
    RegisterOwnContainers();
    std::vector<ContainerRegistration> registrations;
    {
        // The list is copied under the lock and run from the copy. A routine may then add another
        // one without blocking on a mutex its own thread holds; the new one waits for the next
        // call of this function.
        std::lock_guard<std::mutex> lock(RegistrationLock());
        registrations = Registrations();
    }
    for (ContainerRegistration registerTypes : registrations)
        registerTypes();
    // This type is not in the built-in list: it is requested here, after the added routines, and
    // its description is the return value.
    return GetMetaClassDescription<Set<Color>>();
}
