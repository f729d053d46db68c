// The mixers of animated resource handles: one template, registered as operation 7 on every
// handle type this area can see. Areas above register theirs with RegisterHandleMixer<X>.
#include "animation/AgentMap.h"
#include "animation/Animation.h"
#include "animation/AnimationMixing.h"
#include "animation/LocomotionDB.h"
#include "animation/VoiceData.h"
#include "platform/InputMapper.h"
#include "resources/AudioData.h"
#include "resources/PropertySet.h"
#include "resources/ResourceBundle.h"
#include "resources/StyleGuide.h"
#include "resources/StyleGuideRef.h"
#include "render/device/BlendMode.h"
#include "render/frame/R3OverlayData.h"
#include "scene/LightProbeData.h"
#include "scene/PreloadPackage.h"
#include "scene/Scene.h"
#include "scene/Skeleton.h"
#include "scene/SoundRecords.h"
#include "script/Rule.h"

// Gives animated resource handles their mixers from a single type list, expanded twice: once to
// instantiate the mixer class and its describer for each handle type, once to register the
// operation that creates such a mixer. Handles are picked, never averaged: within a layer the last
// kept entry wins, and a higher layer replaces a lower one whatever its weight. With kept
// contributions of 0.9 at priority 1 and 0.2 at priority 2, the result is the priority 2 handle.
#define MIXED_HANDLE_TYPES(X)               \
    X(AgentMap)                             \
    X(AnimOrChore)                          \
    X(AudioData)                            \
    X(SoundData)                            \
    X(SoundEventData)                       \
    X(SoundEventSnapshotData)               \
    X(Chore)                                \
    X(D3DMesh)                              \
    X(Dlg)                                  \
    X(Font)                                 \
    X(InputMapper)                          \
    X(LocomotionDB)                         \
    X(PhonemeTable)                         \
    X(PreloadPackage::RuntimeDataScene)     \
    X(PropertySet)                          \
    X(ResourceBundle)                       \
    X(Rule)                                 \
    X(Rules)                                \
    X(Scene)                                \
    X(SoundAmbience::AmbienceDefinition)    \
    X(SoundReverbDefinition)                \
    X(SoundBusSnapshot::Snapshot)           \
    X(SoundBusSnapshot::SnapshotSuite)      \
    X(StyleGuide)                           \
    X(StyleGuideRef)                        \
    X(R3Texture)                            \
    X(VoiceData)                            \
    X(WalkBoxes)                            \
    X(Animation)                            \
    X(BlendMode)                            \
    X(LightProbeData)                       \
    X(ParticleSprite)                       \
    X(PreloadPackage::RuntimeDataDialog)    \
    X(R3OverlayData)                        \
    X(Skeleton)                             \
    X(SoundEventBankDummy)

// Each type may stand in the list only once, because a second explicit instantiation definition of
// the same template is an error.
#define INSTANTIATE_HANDLE_MIXER(X)                     \
    template class AnimationMixer<Handle<X>>;           \
    template struct MetaDescriber<AnimationMixer<Handle<X>>>;
MIXED_HANDLE_TYPES(INSTANTIATE_HANDLE_MIXER)
#undef INSTANTIATE_HANDLE_MIXER

void RegisterHandleMixerCreators()
{
// The semicolon belongs to the macro, since the list puts its expansions side by side with no
// separator.
#define REGISTER_HANDLE_MIXER(X) AnimationMixing::RegisterHandleMixer<X>();
    // Each call fetches the description of X before that of its handle. An operation 7 already
    // present on the handle stays, so this adds the creator only where none exists.
    MIXED_HANDLE_TYPES(REGISTER_HANDLE_MIXER)
#undef REGISTER_HANDLE_MIXER
}
