/*
 * Holds the name and number tables of the engine's enumerations and binds ten of them to wrapper
 * types. Each table is a private array plus a public pointer and count, which DescribeEnumWrapper
 * takes together with the type's registered name. Tables without a META_DESCRIBE line here are
 * reached through the header's extern declarations. Those declarations must come first: a const at
 * namespace scope has internal linkage by default, and the earlier extern is what makes these
 * visible to other code.
 */
#include "meta/Enumerations.h"

#include "meta/EnumWrapper.inl"
#include "meta/Meta.h"

// Braced records contain commas, so the preprocessor splits them into several arguments and
// __VA_ARGS__ joins them again. The count comes from the array's size: the five records of
// kTangentModeValues give mCount 5, and a new record needs no second edit. mRecordFlags is left
// out and takes its default of 0.
#define ENGINE_VALUES(name, ...)                                  \
    namespace {                                                   \
    const MetaEnumValue name##Table[] = {__VA_ARGS__};            \
    }                                                             \
    const MetaEnumValues name = {name##Table, sizeof(name##Table) / sizeof(name##Table[0])}

ENGINE_VALUES(kTangentModeValues, {"eTangentUnknown", 0}, {"eTangentStepped", 1}, {"eTangentKnot", 2},
              {"eTangentSmooth", 3}, {"eTangentFlat", 4});
// Numbering starts at 1 here while a new wrapper has mVal 0, so a default-built
// EnumRenderMaskWrite matches no record until a value is assigned.
ENGINE_VALUES(kRenderMaskWriteValues, {"eRenderMaskWrite_None", 1}, {"eRenderMaskWrite_Set", 2},
              {"eRenderMaskWrite_Clear", 3});
ENGINE_VALUES(kRenderMaskTestValues, {"eRenderMaskTest_None", 1}, {"eRenderMaskTest_Set", 2}, {"eRenderMaskTest_Clear", 3});
ENGINE_VALUES(kChoreExtentsModeValues, {"eLangRes", 1}, {"eSpillout", 2});
ENGINE_VALUES(kMovieCompressorTypeValues, {"Uncompressed", 1}, {"CVID", 2}, {"IV32", 3}, {"MSVC", 4}, {"IV50", 5});
ENGINE_VALUES(kDepthOfFieldTypeValues, {"eDepthOfFieldType_Default", 1}, {"eDepthOfFieldType_Brush", 2});
ENGINE_VALUES(kTextOrientationTypeValues, {"Screen", 0}, {"WorldZ", 1}, {"WorldXYZ", 2});
ENGINE_VALUES(kDialogItemPlaybackModeValues, {"sequential_looping", 0}, {"sequential_repeat_final", 1},
              {"sequential_die_off", 2}, {"shuffle_repeat_all", 3}, {"shuffle_repeat_final", 4}, {"shuffle_die_off", 5},
              {"first_then_shuffle_repeat_remaining", 6});
ENGINE_VALUES(kCriteriaTestValues, {"eRequired", 1}, {"eForbidden", 2});
ENGINE_VALUES(kCriteriaThresholdValues, {"eAny", 1}, {"eAll", 2});
ENGINE_VALUES(kCriteriaDefaultResultValues, {"eDefaultToPass", 1}, {"eDefaultToNotPass", 2},
              {"eDefaultToNotPassUnlessTransparent", 3});
ENGINE_VALUES(kParticleSortModeValues, {"eParticleSortMode_None", 1}, {"eParticleSortMode_ByDistance", 2},
              {"eParticleSortMode_YoungestFirst", 3}, {"eParticleSortMode_OldestFirst", 4});
ENGINE_VALUES(kParticleGeometryTypeValues, {"eParticleGeometry_Sprite", 1}, {"eParticleGeometry_Quad", 2},
              {"eParticleGeometry_Streak", 3});
ENGINE_VALUES(kParticleAffectorTypeValues, {"eParticleAffector_Force", 1}, {"eParticleAffector_Attractor", 2},
              {"eParticleAffector_KillPlane", 3}, {"eParticleAffector_KillBox", 4},
              {"eParticleAffector_CollisionPlane", 5});
ENGINE_VALUES(kEmitterSpawnShapeValues, {"eEmitterSpawn_Box", 1}, {"eEmitterSpawn_Sphere", 2}, {"eEmitterSpawn_Cylinder", 3});
ENGINE_VALUES(kEmitterColorTypeValues, {"eEmitterColorType_Constant", 1}, {"eEmitterColorType_Random_Lerp", 2},
              {"eEmitterColorType_Random_Discrete", 3}, {"eEmitterColorType_BurstLife_Lerp", 4});
ENGINE_VALUES(kLookAtComputeStageValues, {"Idle Look At", 0}, {"Dialog Chore Look At", 1}, {"Final Look At", 2});
ENGINE_VALUES(kNavCamModeValues, {"eNone", 1}, {"eLookAt", 2}, {"eOrbit", 3}, {"eAnimation_Track", 4},
              {"eAnimation_Time", 5}, {"eAnimation_Pos_ProceduralLookAt", 6}, {"eScenePosition", 7},
              {"eDynamicConversationCamera", 8});
// Related kinds are not adjacent: "Directional shadows" is 3 and "Directional scene shadows" is 9,
// so a range test cannot pick them out.
ENGINE_VALUES(kLightTypeValues, {"Directional", 0}, {"Point Light", 1}, {"Local Ambient Light", 2},
              {"Directional shadows", 3}, {"Point shadows", 4}, {"Gobo Shadows", 5}, {"Gobo Color", 6},
              {"Point Light Simple", 7}, {"Local Ambient Falloff", 8}, {"Directional scene shadows", 9},
              {"Lightmap Specular", 10});
ENGINE_VALUES(kExchangeEntryTypeValues, {"eLine", 1}, {"eNote", 2});

// The quoted name is written by hand, and another table would compile here too, because they share
// the type MetaEnumValues. EnumRenderMaskWrite and EnumRenderMaskTest both use 1 to 3, so swapping
// their tables would change the names while the numbers still looked right.
META_DESCRIBE(EnumeTangentModes) { DescribeEnumWrapper(b, "EnumeTangentModes", kTangentModeValues); }
META_DESCRIBE(EnumRenderMaskWrite) { DescribeEnumWrapper(b, "EnumRenderMaskWrite", kRenderMaskWriteValues); }
META_DESCRIBE(EnumRenderMaskTest) { DescribeEnumWrapper(b, "EnumRenderMaskTest", kRenderMaskTestValues); }
META_DESCRIBE(EnumDepthOfFieldType) { DescribeEnumWrapper(b, "EnumDepthOfFieldType", kDepthOfFieldTypeValues); }
META_DESCRIBE(EnumTextOrientationType) { DescribeEnumWrapper(b, "EnumTextOrientationType", kTextOrientationTypeValues); }
META_DESCRIBE(EnumParticleSortMode) { DescribeEnumWrapper(b, "EnumParticleSortMode", kParticleSortModeValues); }
META_DESCRIBE(EnumParticleGeometryType) { DescribeEnumWrapper(b, "EnumParticleGeometryType", kParticleGeometryTypeValues); }
META_DESCRIBE(EnumParticleAffectorType) { DescribeEnumWrapper(b, "EnumParticleAffectorType", kParticleAffectorTypeValues); }
META_DESCRIBE(EnumEmitterSpawnShape) { DescribeEnumWrapper(b, "EnumEmitterSpawnShape", kEmitterSpawnShapeValues); }
META_DESCRIBE(EnumEmitterColorType) { DescribeEnumWrapper(b, "EnumEmitterColorType", kEmitterColorTypeValues); }
