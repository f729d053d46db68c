#include "streams/TypeRegistrar.h"

#include "meta/DateStamp.h"
#include "meta/Enumerations.h"
#include "meta/FilterArea.h"
#include "meta/IdleSlotDefaults.h"
#include "meta/Intrinsics.h"
#include "meta/Meta.h"
#include "meta/MovieCaptureInfo.h"
#include "meta/ValueTypes.h"
#include "streams/MetaSerialize.h"

namespace
{
// The operations of the intrinsic types, before any game type is built. Steps of subsystems
// that are not part of this build yet (event-log value types, value mixers, computed values)
// join this list where they belong when those subsystems arrive.
void RegisterIntrinsicOperations()
{
    RegisterIntrinsicSerialize();
    RegisterIntrinsicToString();
    RegisterIntrinsicFromString();
    RegisterIntrinsicStateCrc();
    RegisterIntrinsicEquals();
    RegisterIntrinsicInterpolation();
    RegisterIntrinsicConvertFrom();
    RegisterIntrinsicComparison();
    RegisterIntrinsicArithmetic();
}

// The game types, in the engine's order. Each type's getter is requested here once its
// subsystem describes it.
void RegisterListedGameTypes()
{
    GetMetaClassDescription<Color>();
    GetMetaClassDescription<ColorHDR>();
    GetMetaClassDescription<DateStamp>();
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
    GetMetaClassDescription<Matrix4>();
    GetMetaClassDescription<MovieCaptureInfo>();
    GetMetaClassDescription<Rect>();
    GetMetaClassDescription<Symbol>();
    GetMetaClassDescription<TRange<float>>();
    GetMetaClassDescription<Vector2>();
    GetMetaClassDescription<Vector3>();
}
} // namespace

void RegisterGameTypes()
{
    MetaSerialize::Install();
    RegisterIntrinsicOperations();
    RegisterListedGameTypes();
}
