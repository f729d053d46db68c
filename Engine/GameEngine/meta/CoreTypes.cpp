/*
 * Asks once for the description of each type in a fixed list, discarding the returned pointers
 * because the request itself is what matters. The includes bring in the types being requested.
 */
#include "meta/CoreTypes.h"

#include "meta/ClipResourceFilter.h"
#include "meta/ContainerInterface.h"
#include "meta/DateStamp.h"
#include "meta/DebugString.h"
#include "meta/Enumerations.h"
#include "meta/FilterArea.h"
#include "meta/IdleSlotDefaults.h"
#include "meta/Meta.h"
#include "meta/MovieCaptureInfo.h"
#include "meta/ValueTypes.h"

// A type added to this layer needs its own request here; without one, its description may not
// exist yet when something looks it up by symbol.
void RegisterReflectionCoreTypes()
{
    // Runs ahead of every request below; new requests belong after it.
    Meta::InitializeIntrinsics();
    GetMetaClassDescription<Symbol>();
    GetMetaClassDescription<DebugString>();
    GetMetaClassDescription<EnumBase>();
    GetMetaClassDescription<ContainerInterface>();
    GetMetaClassDescription<Flags>();
    GetMetaClassDescription<Vector2>();
    GetMetaClassDescription<Vector3>();
    GetMetaClassDescription<Vector4>();
    GetMetaClassDescription<Quaternion>();
    GetMetaClassDescription<Transform>();
    GetMetaClassDescription<Color>();
    GetMetaClassDescription<ColorHDR>();
    GetMetaClassDescription<BoundingBox>();
    GetMetaClassDescription<Sphere>();
    GetMetaClassDescription<Rect>();
    GetMetaClassDescription<Matrix4>();
    // Each instantiation of a template is a separate type with a separate description, so a range
    // over another element type would need another line.
    GetMetaClassDescription<TRange<float>>();
    GetMetaClassDescription<TRange<unsigned int>>();
    GetMetaClassDescription<DateStamp>();
    GetMetaClassDescription<FilterArea>();
    GetMetaClassDescription<IdleTransitionSettings>();
    GetMetaClassDescription<IdleSlotDefaults>();
    GetMetaClassDescription<MovieCaptureInfo>();
    GetMetaClassDescription<ClipResourceFilter>();
    // Requesting EnumBase above does not cover these: each enum wrapper is a type of its own and
    // is requested by name.
    GetMetaClassDescription<EnumeTangentModes>();
    GetMetaClassDescription<EnumRenderMaskWrite>();
    GetMetaClassDescription<EnumRenderMaskTest>();
    GetMetaClassDescription<EnumDepthOfFieldType>();
    GetMetaClassDescription<EnumTextOrientationType>();
    GetMetaClassDescription<EnumParticleSortMode>();
    GetMetaClassDescription<EnumParticleGeometryType>();
    GetMetaClassDescription<EnumParticleAffectorType>();
    GetMetaClassDescription<EnumEmitterSpawnShape>();
    GetMetaClassDescription<EnumEmitterColorType>();
}
