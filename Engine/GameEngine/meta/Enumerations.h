#pragma once
// The engine's stored and scripted enumerations: their value vocabularies, and the wrappers
// whose names are not nested in a class of another subsystem. A nested wrapper is described by
// its owner in one line: DescribeEnumWrapper(b, "NavCam::EnumMode", kNavCamModeValues).
#include <cstdint>

#include "meta/EnumBase.h"

extern const MetaEnumValues kTangentModeValues;
extern const MetaEnumValues kRenderMaskWriteValues;
extern const MetaEnumValues kRenderMaskTestValues;
extern const MetaEnumValues kChoreExtentsModeValues;
extern const MetaEnumValues kMovieCompressorTypeValues;
extern const MetaEnumValues kDepthOfFieldTypeValues;
extern const MetaEnumValues kTextOrientationTypeValues;
extern const MetaEnumValues kDialogItemPlaybackModeValues;
extern const MetaEnumValues kCriteriaTestValues;
extern const MetaEnumValues kCriteriaThresholdValues;
extern const MetaEnumValues kCriteriaDefaultResultValues;
extern const MetaEnumValues kParticleSortModeValues;
extern const MetaEnumValues kParticleGeometryTypeValues;
extern const MetaEnumValues kParticleAffectorTypeValues;
extern const MetaEnumValues kEmitterSpawnShapeValues;
extern const MetaEnumValues kEmitterColorTypeValues;
extern const MetaEnumValues kLookAtComputeStageValues;
extern const MetaEnumValues kNavCamModeValues;
// Vocabularies of int32 members of records that are not wrappers.
extern const MetaEnumValues kLightTypeValues;
extern const MetaEnumValues kExchangeEntryTypeValues;

#define ENGINE_ENUM_WRAPPER(Name)    \
    struct Name : EnumBase           \
    {                                \
        int32_t mVal = 0;            \
    };                               \
    META_DESCRIBED(Name)

ENGINE_ENUM_WRAPPER(EnumeTangentModes);
ENGINE_ENUM_WRAPPER(EnumRenderMaskWrite);
ENGINE_ENUM_WRAPPER(EnumRenderMaskTest);
ENGINE_ENUM_WRAPPER(EnumDepthOfFieldType);
ENGINE_ENUM_WRAPPER(EnumTextOrientationType);
ENGINE_ENUM_WRAPPER(EnumParticleSortMode);
ENGINE_ENUM_WRAPPER(EnumParticleGeometryType);
ENGINE_ENUM_WRAPPER(EnumParticleAffectorType);
ENGINE_ENUM_WRAPPER(EnumEmitterSpawnShape);
ENGINE_ENUM_WRAPPER(EnumEmitterColorType);
