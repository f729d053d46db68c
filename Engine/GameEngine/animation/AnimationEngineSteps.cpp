/*
 * Hooks the animation code into the engine's start-up, per-frame and shutdown tables. The type
 * registrations are split into small functions; InstallAnimationEngineSteps passes them on as
 * pointers for the engine to run at its own points, while RegisterAnimationGameTypes calls the
 * same pieces directly, one after another. The install function also calls the other install
 * routines of the area and adds the steps that drive and tear down playback controllers.
 */
#include "animation/AnimationEngineSteps.h"
#include "animation/VertexAnimationMixer.h"

#include "animation/AgentMap.h"
#include "meta/List.h"
#include "scene/AgentModules.h"
#include "animation/Animation.h"
#include "animation/AnimationManager.h"
#include "animation/AnimationMixer.h"
#include "animation/CompressedKeyStreams.h"
#include "animation/CompressedSkeletonPoseKeys.h"
#include "animation/SkeletonPose.h"
#include "animation/SkeletonPoseValues.h"
#include "animation/BlockingValue.h"
#include "animation/CompressedPathBlockingValue.h"
#include "animation/CompressedKeys.h"
#include "animation/FootstepBanks.h"
#include "animation/InverseKinematics.h"
#include "animation/ProceduralEyes.h"
#include "animation/ProceduralLookAt.h"
#include "animation/KeyframedValue.h"
#include "animation/LocomotionDB.h"
#include "animation/PathMover.h"
#include "animation/PhonemeTable.h"
#include "animation/WalkPath.h"
#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "animation/SingleContributionValue.h"
#include "animation/SingleValue.h"
#include "animation/VoiceData.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "resources/ContainerTypeDescriptions.h"
#include "streams/TypeRegistrar.h"

void RegisterAnimatedValueTypeDescriptions()
{
// A macro because the type list below takes one as its argument. For one T it expands to three
// requests, keyframed, compressed and single, so a form added here is requested for the whole list
// at once.
#define REQUEST_ANIMATED_VALUE_TYPE(T)                  \
    GetMetaClassDescription<KeyframedValue<T>>();       \
    GetMetaClassDescription<CompressedKeys<T>>();       \
    GetMetaClassDescription<SingleValue<T>>();
    ANIMATED_VALUE_TYPES(REQUEST_ANIMATED_VALUE_TYPE)
#undef REQUEST_ANIMATED_VALUE_TYPE
}

// The returned descriptions are dropped on purpose: asking for a type is what gets it described. A
// new value type that has no place in the ANIMATED_VALUE_TYPES list needs its own line here.
void RegisterAnimationListedTypes()
{
    GetMetaClassDescription<KeyframedValue<R3NormalSample>>();
    GetMetaClassDescription<DCArray<KeyframedSample<R3NormalSample>>>();
    GetMetaClassDescription<KeyframedValue<Handle<Chore>>>();
    GetMetaClassDescription<SingleVector3Value>();
    GetMetaClassDescription<SingleQuaternionValue>();
    GetMetaClassDescription<SingleContributionValue<float>>();
    GetMetaClassDescription<Handle<LocomotionDB>>();
    GetMetaClassDescription<Handle<AgentMap>>();
    GetMetaClassDescription<Handle<VoiceData>>();
    GetMetaClassDescription<BlockingValue>();
    GetMetaClassDescription<CompressedPathBlockingValue>();
    GetMetaClassDescription<InverseKinematics>();
    GetMetaClassDescription<InverseKinematicsAttach>();
    GetMetaClassDescription<IKAnimatedValue>();
    GetMetaClassDescription<ProceduralEyes>();
    GetMetaClassDescription<PathMover>();
    GetMetaClassDescription<PathSegment>();
    GetMetaClassDescription<HermiteCurvePathSegment>();
    GetMetaClassDescription<WalkPath>();
    GetMetaClassDescription<Procedural_LookAt>();
    GetMetaClassDescription<Procedural_LookAt::Constraint>();
    GetMetaClassDescription<DCArray<Procedural_LookAt::Constraint>>();
    GetMetaClassDescription<Procedural_LookAt_Value>();
    GetMetaClassDescription<Animation>();
    GetMetaClassDescription<Handle<Animation>>();
    GetMetaClassDescription<SkeletonPose>();
    RegisterSkeletonPoseTypes();
    GetMetaClassDescription<CompressedVector3Keys2>();
    GetMetaClassDescription<CompressedQuaternionKeys2>();
    GetMetaClassDescription<CompressedTransformKeys>();
    GetMetaClassDescription<CompressedPhonemeKeys>();
    GetMetaClassDescription<CompressedVertexPositionKeys>();
    GetMetaClassDescription<CompressedVertexNormalKeys>();
    GetMetaClassDescription<CompressedSkeletonPoseKeys>();
    GetMetaClassDescription<FootSteps::FootstepBank>();
    GetMetaClassDescription<Footsteps2::FootstepBank>();
}

// Keep this in step with InstallAnimationEngineSteps: a registration added only there is missed by
// code that calls this instead. The container types are not part of this sequence and have to be
// requested separately.
void RegisterAnimationGameTypes()
{
    RegisterValueMixerCreators();
    RegisterComputedValueCreators();
    RegisterAnimationListedTypes();
    RegisterHandleMixerCreators();
    RegisterAnimatedValueTypeDescriptions();
}

void RegisterAnimationContainerTypes()
{
    GetMetaClassDescription<DCArray<Handle<SoundData>>>();
    // RegisterAnimationListedTypes asks for this array too, so whichever of the two runs second
    // merely repeats the request.
    GetMetaClassDescription<DCArray<Procedural_LookAt::Constraint>>();
    GetMetaClassDescription<List<Handle<SoundData>>>();
    GetMetaClassDescription<Map<String, PhonemeTable::PhonemeEntry>>();
    GetMetaClassDescription<Map<Symbol, PhonemeTable::PhonemeEntry>>();
    GetMetaClassDescription<Map<SoundFootsteps::EnumMaterial, DCArray<Handle<SoundData>>>>();
    GetMetaClassDescription<Map<Symbol, FootSteps::FootstepBank>>();
    GetMetaClassDescription<Map<Symbol, Footsteps2::FootstepBank>>();
}

void InstallAnimationEngineSteps()
{
    // This table carries four of the five pieces of RegisterAnimationGameTypes. The fifth, the
    // listed types, goes in through AddGameTypeRegistration below, and the containers through a
    // registration of their own.
    GameTypeBatchRegistrations batches;
    batches.mpValueMixerCreators = &RegisterValueMixerCreators;
    batches.mpComputedValueCreators = &RegisterComputedValueCreators;
    batches.mpHandleMixerCreators = &RegisterHandleMixerCreators;
    batches.mpAnimatedValueTypes = &RegisterAnimatedValueTypeDescriptions;
    SetGameTypeBatchRegistrations(batches);
    AddGameTypeRegistration(&RegisterAnimationListedTypes);
    AddContainerTypeRegistration(&RegisterAnimationContainerTypes);
    InstallPlaybackControllerServices();
    InstallAnimationManagerSteps();
    InstallVertexAnimationMixers();
    RegisterInverseKinematicsModules();
    InstallProceduralLookAt();
    SetAgentModuleDefaults("module_animation.prop", &RegisterAnimationModule);
    // Both clock values are read inside the lambda, so each run passes the times of the current
    // frame and not those at installation. Controllers are driven from the start steps, whereas
    // the managers that mix their values run from the update steps.
    GameLoop::Get().GetStartSteps().SetAction(GameLoop::kPlaybackControllers, [] {
        PlaybackController::UpdateAll(FrameClock::GetFrameTime(), FrameClock::GetRawStep());
    });
    GameEngine::GetInitializeSteps().SetAction("Animation Weights", &InitializeContributionOnes);
    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    // Killing and deleting are two separate steps because a controller can still be held after it
    // has stopped, for instance by a Ptr in a manager's controller set.
    shutdown.SetAction("Stop Playback Controllers", &PlaybackController::KillAll);
    shutdown.SetAction("Unreferenced Playback Controllers", &PlaybackController::DeleteUnreferenced);
}
