/*
 * Runs the start-up registrations in a fixed order: serialization, intrinsic operations, the types
 * listed here, the routines added by other areas, then the closing batches.
 * AddGameTypeRegistration and SetGameTypeBatchRegistrations only store function pointers under a
 * lock, and RegisterGameTypes takes a copy of them and does the work. What is to take part in a
 * run must therefore be stored before that run starts.
 */
#include "streams/TypeRegistrar.h"

#include "meta/ClipResourceFilter.h"
#include "meta/DateStamp.h"
#include "meta/Enumerations.h"
#include "meta/EventLogger.h"
#include "meta/FilterArea.h"
#include "meta/LightType.h"
#include "meta/IdleSlotDefaults.h"
#include "meta/Intrinsics.h"
#include "meta/Meta.h"
#include "meta/MovieCaptureInfo.h"
#include "meta/Polar.h"
#include "meta/ResourceFilters.h"
#include "meta/SmallEngineTypes.h"
#include "meta/ValueTypes.h"
#include "streams/MetaSerialize.h"

#include <mutex>
#include <vector>

namespace
{
std::mutex& RegistrationLock()
{
    static std::mutex sLock;
    return sLock;
}

GameTypeBatchRegistrations& Batches()
{
    static GameTypeBatchRegistrations sBatches;
    return sBatches;
}

void RunBatch(void (*registerBatch)())
{
    if (registerBatch)
        registerBatch();
}

// The operations of the intrinsic types, before any game type is built.
void RegisterIntrinsicOperations(const GameTypeBatchRegistrations& batches)
{
    // The order is part of the contract: the value-mixer batch has to follow the StateCrc
    // operations, and the computed-value batch has to come last.
    RegisterIntrinsicSerialize();
    RegisterIntrinsicToString();
    RegisterIntrinsicFromString();
    RegisterEventLogValueTypes();
    RegisterIntrinsicStateCrc();
    RunBatch(batches.mpValueMixerCreators);
    RegisterIntrinsicEquals();
    RegisterIntrinsicInterpolation();
    RegisterIntrinsicConvertFrom();
    RegisterIntrinsicComparison();
    RegisterIntrinsicArithmetic();
    RunBatch(batches.mpComputedValueCreators);
}

// The listed game types whose descriptions live at or below this area, in the engine's order.
// The listed types of the areas above (scene, animation, chore, language, dialog, sound...) are
// requested by the routines those areas add with AddGameTypeRegistration, which run after these.
void RegisterListedGameTypes()
{
    // The returned descriptions are dropped, as the request itself is what matters. A type added
    // to this list can be found by name before its own code has run.
    GetMetaClassDescription<ClipResourceFilter>();
    GetMetaClassDescription<Color>();
    GetMetaClassDescription<ColorHDR>();
    GetMetaClassDescription<DateStamp>();
    GetMetaClassDescription<DlgObjID>();
    GetMetaClassDescription<EnumDepthOfFieldType>();
    GetMetaClassDescription<EnumEmitterSpawnShape>();
    GetMetaClassDescription<EnumEmitterColorType>();
    GetMetaClassDescription<EnumParticleSortMode>();
    GetMetaClassDescription<EnumeTangentModes>();
    GetMetaClassDescription<EnumParticleAffectorType>();
    GetMetaClassDescription<EnumRenderMaskTest>();
    GetMetaClassDescription<EnumRenderMaskWrite>();
    GetMetaClassDescription<EnumTextOrientationType>();
    GetMetaClassDescription<EnumParticleGeometryType>();
    GetMetaClassDescription<FilterArea>();
    GetMetaClassDescription<IdleSlotDefaults>();
    GetMetaClassDescription<LightType>();
    GetMetaClassDescription<Matrix4>();
    GetMetaClassDescription<MovieCaptureInfo>();
    GetMetaClassDescription<Polar>();
    GetMetaClassDescription<Rect>();
    GetMetaClassDescription<ResourceGroups>();
    GetMetaClassDescription<StringFilter>();
    GetMetaClassDescription<Symbol>();
    GetMetaClassDescription<TRange<float>>();
    GetMetaClassDescription<UID::Owner>();
    GetMetaClassDescription<Vector2>();
    GetMetaClassDescription<Vector3>();
}
using TypeRegistration = void (*)();

std::vector<TypeRegistration>& Registrations()
{
    static std::vector<TypeRegistration> sRegistrations;
    return sRegistrations;
}
} // namespace

void AddGameTypeRegistration(void (*registerTypes)())
{
    if (!registerTypes)
        return;
    std::lock_guard<std::mutex> lock(RegistrationLock());
    std::vector<TypeRegistration>& list = Registrations();
    // A linear search keeps the first position of a routine, so adding A, B, A leaves A, B and
    // each runs once per RegisterGameTypes.
    for (TypeRegistration existing : list)
        if (existing == registerTypes)
            return;
    list.push_back(registerTypes);
}

void SetGameTypeBatchRegistrations(const GameTypeBatchRegistrations& batches)
{
    std::lock_guard<std::mutex> lock(RegistrationLock());
    // Replaces all four slots together: a slot left null in the new set clears the one stored
    // before.
    Batches() = batches;
}

void RegisterGameTypes()
{
    std::vector<TypeRegistration> registrations;
    GameTypeBatchRegistrations batches;
    {
        // Copies are taken so that the routines run without the lock. The mutex is not recursive,
        // so a routine that calls AddGameTypeRegistration would otherwise lock it twice; as it is,
        // the addition joins the next run.
        std::lock_guard<std::mutex> lock(RegistrationLock());
        registrations = Registrations();
        batches = Batches();
    }
    MetaSerialize::Install();
    RegisterIntrinsicOperations(batches);
    RegisterListedGameTypes();
    for (TypeRegistration registerTypes : registrations)
        registerTypes();
    RunBatch(batches.mpHandleMixerCreators);
    RunBatch(batches.mpAnimatedValueTypes);
}
