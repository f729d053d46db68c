#pragma once
// Footstep banks: the sounds an agent's steps play, in general and per floor material. The sound
// area chooses and plays them; these are the records as data holds them (kept in property sets
// by bank name).
#include <cstdint>

#include "animation/AnimatedValueTypes.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "scene/WalkBoxes.h"

namespace FootSteps
{
// Step sounds as sound resources. A copy holds its own reference to every sound.
struct FootstepBank
{
    DCArray<Handle<SoundData>> mSounds;
    Map<SoundFootsteps::EnumMaterial, DCArray<Handle<SoundData>>> mMaterialFootsteps;
    // Where the sound area's choice of the next step stands, in general and per material; run
    // state, never stored.
    int32_t mLastSoundIndex = -1;
    Map<SoundFootsteps::EnumMaterial, int32_t> mLastMaterialSoundIndex;
};
} // namespace FootSteps

namespace Footsteps2
{
// Step sounds as sound events: one event, and per material the event that replaces it.
struct FootstepBank
{
    SoundEventName<0> mEventName;
    Map<SoundFootsteps::EnumMaterial, SoundEventName<0>> mMaterialMap;
};
} // namespace Footsteps2

META_DESCRIBED(FootSteps::FootstepBank);
META_DESCRIBED(Footsteps2::FootstepBank);
