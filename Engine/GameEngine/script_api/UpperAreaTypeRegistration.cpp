/*
 * Requests the meta descriptions of a fixed set of render, dialog and sound types and drops the
 * results, as the request itself is the purpose. The install function makes no request: it hands
 * the two routines to the registrar as function pointers, for the registrar to call.
 */
#include "script_api/UpperAreaTypeRegistration.h"

#include "dialog/DlgContext.h"
#include "dialog/DlgNodeInstanceSequence.h"
#include "meta/DCArray.h"
#include "meta/List.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "render/objects/D3DMeshFwd.h"
#include "render/device/Font.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderResourceTypes.h"
#include "resources/ContainerTypeDescriptions.h"
#include "resources/Handle.h"
#include "sound/front/SoundBankMaps.h"
#include "sound/front/SoundBuses.h"
#include "streams/TypeRegistrar.h"

void RegisterUpperAreaGameTypes()
{
    GetMetaClassDescription<EnumPlatformType>();
    GetMetaClassDescription<R3SamplerStateBlock>();
    GetMetaClassDescription<R3ToonGradientRegion>();
    GetMetaClassDescription<SoundBusSystem::BusDescription>();
    GetMetaClassDescription<SoundBusSystem::BusHolder>();
}

void RegisterUpperAreaContainerTypes()
{
    // Each container is a type of its own and is requested separately, even where its element type
    // is requested elsewhere.
    GetMetaClassDescription<DCArray<DlgNodeInstanceSequence::ElemInstanceData>>();
    GetMetaClassDescription<DCArray<DlgNodeInstanceParallel::ElemInstanceData>>();
    GetMetaClassDescription<DCArray<Handle<D3DMesh>>>();
    GetMetaClassDescription<DCArray<Handle<R3Texture>>>();
    GetMetaClassDescription<DCArray<R3ToonGradientRegion>>();
    GetMetaClassDescription<List<Handle<D3DMesh>>>();
    GetMetaClassDescription<List<Handle<R3Texture>>>();
    GetMetaClassDescription<List<R3ToonGradientRegion>>();
    // The comparator is part of the map's type, so it has to be named here exactly as the users of
    // the map name it.
    GetMetaClassDescription<Map<DlgObjID, int32_t, DlgObjIDLess>>();
    // The list's "unsigned long" glyph codes are the engine's 32-bit unsigned keys.
    GetMetaClassDescription<Map<uint32_t, Font::GlyphInfo>>();
    GetMetaClassDescription<Map<Symbol, SoundBankWaveMapEntry>>();
}

void InstallUpperAreaTypeRegistrations()
{
    // Only the addresses are passed on, so no type is requested during this call.
    AddGameTypeRegistration(&RegisterUpperAreaGameTypes);
    AddContainerTypeRegistration(&RegisterUpperAreaContainerTypes);
}
